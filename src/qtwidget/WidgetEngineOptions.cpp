// Alone in its file: a program that defines widgetEngineOptions() itself
// must find nothing else here that it needs, or the linker would take this
// definition too.
#include "qtwidget/WidgetEngineOptions.h"

EngineOptions widgetEngineOptions()
{
    return EngineOptions();
}
