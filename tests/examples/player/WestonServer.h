#pragma once

// A Weston compositor of the test's own, on its headless backend: no
// display, GPU or seat is involved. It runs in a fresh runtime directory
// (mode 0700, as Wayland wants it) under the directory the test gives, on a
// socket name of its own, so it meets no other compositor, and its clients
// reach it through XDG_RUNTIME_DIR and WAYLAND_DISPLAY set to runtimeDir()
// and socketName() in their environment (the test's own is left alone).
// It is ended by its PID; a Weston this class did not start is never
// touched.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

class WestonServer {
public:
    // Whether weston is installed: a test that needs it skips without, and
    // fails when an installed one does not start (its log says why).
    static bool installed()
    {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            if (!dir.empty() && access((dir + "/weston").c_str(), X_OK) == 0)
                return true;
        }
        return false;
    }

    // Starts the compositor in a new directory under parent; running() says
    // whether it came up, log() what it said.
    explicit WestonServer(const std::string& parent)
    {
        std::string pattern = parent + "/weston-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        dir = pattern;
        chmod(dir.c_str(), 0700);
        socket = "lumapane-test-" + std::to_string(getpid());
        // A socket's whole path must fit in sockaddr_un, or the compositor
        // cannot bind it.
        if (dir.size() + 1 + socket.size() >= sizeof(sockaddr_un::sun_path)) {
            std::ofstream(log()) << "the runtime directory's path is too long for a socket: " << dir << "\n";
            return;
        }
        // A clean environment: no WAYLAND_DISPLAY or DISPLAY of the test's
        // to nest in, no user's settings.
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir,
                                     "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        std::vector<std::string> args{"weston",
                                      "--backend=headless-backend.so",
                                      "--socket=" + socket,
                                      "--width=1920",
                                      "--height=1080",
                                      "--no-config",
                                      "--idle-time=0",
                                      "--log=" + log()};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The compositor ends with the test process, however that ends (a
        // sanitizer's halt skips every destructor); its shell's clients end
        // with it, when their connection goes.
        const pid_t parentPid = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parentPid) // the test ended before the line above
                _exit(1);
            execvpe("weston", argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0)
            return;
        // Up when its socket is there: a client that connects now is served
        // once the compositor's loop runs, with every global in place (they
        // are made before it). A compositor that fails exits instead.
        const std::string path = dir + "/" + socket;
        for (int i = 0; i < 400; ++i) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                up = true;
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~WestonServer()
    {
        stop();
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    bool running() const { return up; }
    const std::string& runtimeDir() const { return dir; }
    const std::string& socketName() const { return socket; }
    std::string log() const { return dir + "/weston.log"; }
    std::string logText() const
    {
        std::ifstream in(log());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Ends the compositor by its PID: SIGTERM, which it answers by ending
    // its shell's clients and itself; SIGKILL if it has not ended 10 s on.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 1000 && !ended; ++i) {
                ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        up = false;
    }

private:
    std::string dir;
    std::string socket;
    pid_t pid = -1;
    bool up = false;
};
