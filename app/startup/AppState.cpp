/*
 * Finds AppState by casting the shared application's delegate; nil when it provides none.
 */
#include "app/startup/AppState.h"

#include "platform/ui/application.h"

std::shared_ptr<AppState> AppState::shared() {
  return std::dynamic_pointer_cast<AppState>(ui::Application::shared()->delegate());
}
