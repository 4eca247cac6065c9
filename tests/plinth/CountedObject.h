#pragma once

#include <atomic>
#include <string>

#include "plinth/CObject.h"
#include "plinth/IObject.h"

// Three interfaces of one object, as the render has several, for tests of
// the one reference count behind them.
class IAlpha : public Plinth::IObject {
public:
    virtual int alpha() = 0;

protected:
    ~IAlpha() = default;
};

class IBeta : public Plinth::IObject {
public:
    virtual int beta() = 0;

protected:
    ~IBeta() = default;
};

class IGamma : public Plinth::IObject {
public:
    virtual int gamma() = 0;

protected:
    ~IGamma() = default;
};

// Counts its complete destructions into a counter the test owns. The string
// member is there so that deleting anything less than the complete object
// leaks or corrupts memory, which the sanitizer builds report.
class CCountedObject : public IAlpha, public IBeta, public IGamma, public Plinth::CObject {
public:
    explicit CCountedObject(std::atomic<int>& destroyedCounter)
        : destroyed(destroyedCounter), payload(64, 'x')
    {
    }
    PLINTH_OBJECT_IMPL

    int alpha() override { return 1; }
    int beta() override { return 2; }
    int gamma() override { return 3; }

    // The count as it stands, read without changing it.
    int32_t references()
    {
        const int32_t n = addRef() - 1;
        release();
        return n;
    }

private:
    ~CCountedObject() override { destroyed++; }

    std::atomic<int>& destroyed;
    std::string payload;
};
