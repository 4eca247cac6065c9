/*
 * Settles Raw or Rgb from two plans worked out beforehand; a null refusal text is what selects
 * Raw.
 */
#include "glengine/UploadPath.h"

#include "glengine/RawUploadPlan.h"

UploadChoice chooseUpload(const PlaneShape& shape, bool rawAllowed, const PathPlan& raw, const PathPlan& rgb)
{
    UploadChoice choice;
    choice.stride = shape.stride;
    choice.width = shape.width;
    choice.height = shape.height;
    choice.rawRefusal = rawAllowed ? raw.refusal : refusalText(RawUploadPlan::Disabled);
    choice.path = choice.rawRefusal ? UploadPath::Rgb : UploadPath::Raw;
    // Short-circuits: rgb is asked only after raw was refused.
    choice.read = choice.path == UploadPath::Raw || rgb.takes();
    return choice;
}
