#pragma once

#include "plinth/IObject.h"
#include "weft/Types.h"

namespace Weft {

// Reads an object's parameters.
class IConfig : public Plinth::IObject {
public:
    virtual int getParameter(int id, ParamValue* value) = 0;
    // Lists the ids getParameter knows. A null ids asks for the length.
    virtual int getParameterIds(int* ids, int* count) = 0;

protected:
    ~IConfig() = default;
};

} // namespace Weft
