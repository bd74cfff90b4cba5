/*
 * Registers RecordingController with the runtime's class system.
 */
#include "tests/platform/ui/frame_support.h"

RT_DEFINE_CLASS_PLAIN(frame_test::RecordingController)
