/*
 * Picks the widget's starting presentation by Qt version and destroys its private state.
 */
#include "qtwidget/CRenderWidgetPrivate.h"

#include "qtwidget/CRepaintRelay.h"
#include "qtwidget/IPresentation.h"
#include "vrender/CVideoRender.h"

CRenderWidgetPrivate::CRenderWidgetPrivate()
#if QT_VERSION_MAJOR >= 6
    : presentationKind(CRenderWidget::Presentation::Composed)
#else
    : presentationKind(CRenderWidget::Presentation::Native)
#endif
{
}

// Defaulted here because the unique_ptr members need complete types to delete.
CRenderWidgetPrivate::~CRenderWidgetPrivate() = default;
