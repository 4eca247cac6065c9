#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace PlayerKit {

// Something made on a thread of its own (a sound that connects to a server
// that may take seconds to answer), so that the controlling thread never
// waits for it: it asks take() on its own turns.
//
// Lifetime: the thread holds the shared state, so the one who asked may let
// go at any time; what is made after that is destroyed on the maker's
// thread. Threads: run() and take() on the asking thread; `mutex` guards
// the result.
template <typename T>
class CBackgroundResult {
public:
    using Maker = std::function<std::unique_ptr<T>(std::string* error)>;

    static std::shared_ptr<CBackgroundResult> run(Maker maker)
    {
        auto state = std::shared_ptr<CBackgroundResult>(new CBackgroundResult);
        std::thread([state, maker] {
            std::string error;
            std::unique_ptr<T> made = maker ? maker(&error) : nullptr;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = std::move(made);
            state->why = error;
            state->done = true;
        }).detach();
        return state;
    }

    // Once made: true, with the result (null when making failed) in *made.
    bool take(std::unique_ptr<T>* made, std::string* error = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done)
            return false;
        *made = std::move(result);
        if (error)
            *error = why;
        return true;
    }

private:
    CBackgroundResult() = default;

    std::mutex mutex;
    bool done = false;
    std::unique_ptr<T> result;
    std::string why;
};

} // namespace PlayerKit
