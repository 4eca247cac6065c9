#pragma once

#include "plinth/IObject.h"
#include "weft/Types.h"

namespace Weft {

// Sets an object's parameters.
class IConfigurator : public Plinth::IObject {
public:
    // count is the number of value slots at value; the render accepts 1.
    virtual int setParameter(int id, const ParamValue* value, int count) = 0;
    // Lists the values parameter id may take. *count is the capacity of values
    // on entry (values may be null) and the number of values on return.
    virtual int getParameterValues(int id, ParamValue* values, int* count) = 0;
    // Lists the ids setParameter knows. A null ids asks for the length.
    virtual int getConfigurableIds(int* ids, int* count) = 0;

protected:
    ~IConfigurator() = default;
};

} // namespace Weft
