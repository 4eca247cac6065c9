#pragma once

#include <QtGlobal>

// The Qt class CRenderWidget derives from, by the Qt it is compiled against:
// QGLWidget on Qt 5; QOpenGLWidget on Qt 6, which has no QGLWidget. The
// application's compiler picks the same one as the library's, since a
// library is built for one Qt only (liblumapane, liblumapane-qt6).
#if QT_VERSION_MAJOR >= 6
#include <QOpenGLWidget>
using RenderWidgetBase = QOpenGLWidget;
#else
#include <QGLWidget>
using RenderWidgetBase = QGLWidget;
#endif
