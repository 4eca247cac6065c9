#pragma once

// A PulseAudio server of the test's own on a null sink: started in a fresh
// runtime directory (so it meets no other server and no user's settings),
// reached through PULSE_SERVER, which the test process and every player it
// starts inherit, and ended by its PID. No sound card is involved: the null
// sink consumes the sound in real time on the system clock.
//
// Rewinds: by default the null sink is loaded with norewinds=1, so it never
// takes back what it has rendered ahead. PulseServer(Sink::kRewinds) loads
// it as PulseAudio's default does, rewinding when a stream joins or writes,
// as real sound cards under timer-based scheduling do.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class PulseServer {
public:
    enum class Sink { kNoRewinds, kRewinds };

    // Starts the server; running() says whether it came up.
    explicit PulseServer(Sink sink = Sink::kNoRewinds)
    {
        char pattern[] = "/tmp/lumapane-pulse-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        socket = dir + "/native";
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/pulse", "HOME=" + dir,
                                     "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        std::vector<std::string> args{"pulseaudio",
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--log-target=file:" + dir + "/log",
                                      "-L",
                                      sink == Sink::kRewinds ? "module-null-sink" : "module-null-sink norewinds=1",
                                      "-L",
                                      "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The server ends with the test process, however that ends (a
        // sanitizer's halt skips every destructor).
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvpe("pulseaudio", argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0)
            return;
        // Up when its socket is there (a server that fails exits instead).
        for (int i = 0; i < 200; ++i) {
            struct stat info {};
            if (stat(socket.c_str(), &info) == 0) {
                setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
                up = true;
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PulseServer()
    {
        stop();
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return up; }
    // Ends the server by its PID (a device that goes away); PULSE_SERVER is
    // left pointing at its socket, which then refuses connections.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        up = false;
    }
    // Stops and continues the server's process (a server that hangs).
    void freeze(bool frozen)
    {
        if (pid > 0)
            kill(pid, frozen ? SIGSTOP : SIGCONT);
    }
    std::string log() const { return dir + "/log"; }

private:
    std::string dir;
    std::string socket;
    pid_t pid = -1;
    bool up = false;
};
