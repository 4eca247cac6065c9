#pragma once

#include "glengine/EngineOptions.h"

// The options of the engine every CRenderWidget builds, asked for once in
// the widget's constructor. The final binary chooses the definition, as it
// chooses the base library's: the library's own (WidgetEngineOptions.cpp,
// the engine's defaults) goes into liblumapane; a program linked with the
// widget's static library may define it itself, and the linker then leaves
// the library's out. The widget's unit tests do, to run every widget on
// either upload path.
EngineOptions widgetEngineOptions();
