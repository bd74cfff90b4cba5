// The app's main interface description (a window whose root is a navigation
// controller with the main web controller first) and the app's classes that
// the launch and the bridge find by name. Called once by main, after the
// container's boot and before the application main function.
#pragma once

void installMainInterface();
