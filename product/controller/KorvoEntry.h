#pragma once

#include <functional>

class KorvoController;
class QQuickView;

// Called once the main window is shown, just before the event loop runs.
using KorvoShownHook = std::function<void(QQuickView* view, KorvoController* controller)>;

// The built-in resources and compiled QML; the first call registers them.
void registerKorvoResources();

// The QML types of the module "Velmora" 1.0 the entry registers, in order.
void registerKorvoQmlTypes();

// The whole life of the program: start-up, the main window, the event loop
// and the orderly shutdown. Returns the event loop's exit code.
int runKorvo(int& argc, char** argv, const KorvoShownHook& shown = {});
