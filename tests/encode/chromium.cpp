/*
 * Runs a headless browser as a child process to turn a local page into a PNG. Each run gets its
 * own directory under /tmp for the profile and any font configuration, with the child's output in
 * a log beside it. The parent polls the child under a time limit, deletes the directory, and
 * judges the run by both exit status and the presence of the PNG.
 */
#include "chromium.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

std::string chromium_program()
{
    // A variable that is set but empty still wins, and gives an empty path.
    const char *setting = getenv("CELLSHOT_CHROMIUM");
    if (setting != nullptr) return setting;
    return CELLSHOT_CHROMIUM;
}

namespace {

// Waits for the child at most `seconds`, then kills it; its exit status, or
// -1 when it was killed or died of a signal.
int wait_at_most(pid_t pid, int seconds)
{
    // Polls ten times a second: 60 seconds make 600 tries, 0 seconds kills the child at once.
    for (int tenths = 0; tenths < seconds * 10; tenths++) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        const timespec tenth{0, 100000000};
        nanosleep(&tenth, nullptr);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

bool chromium_screenshot(const std::string &html, int width, int height, int scale, const std::string &fonts_dir,
                         const std::string &png, std::string *error)
{
    const std::string program = chromium_program();
    char profile_template[] = "/tmp/cellshot-chromium-XXXXXX";
    if (mkdtemp(profile_template) == nullptr) {
        *error = "cannot make a profile directory";
        return false;
    }
    // The log lies beside the profile, not in it, so it outlives the profile's removal and can be
    // named in the error.
    const std::string profile = profile_template, log = profile + ".log", fonts_conf = profile + "/fonts.conf";
    if (!fonts_dir.empty()) {
        FILE *conf = fopen(fonts_conf.c_str(), "w");
        if (conf == nullptr) {
            *error = "cannot write " + fonts_conf;
            return false;
        }
        fprintf(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>%s</dir><cachedir>%s/fontconfig</cachedir></fontconfig>\n",
                fonts_dir.c_str(), profile.c_str());
        fclose(conf);
    }
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--disable-breakpad",
                                     "--no-default-browser-check",
                                     "--no-pings",
                                     "--hide-scrollbars",
                                     // Nothing resolves: whatever tries to reach a host fails at once.
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--user-data-dir=" + profile,
                                     "--force-device-scale-factor=" + std::to_string(scale),
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "--screenshot=" + png,
                                     "file://" + html};
    // Goes in after the program, which must stay argv[0]. Chromium refuses to start as root with
    // its sandbox on.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<char *> argv;
    // These pointers reach into the strings of `args`, which must not change from here on.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A PNG left from an earlier run would pass the existence check below.
    std::remove(png.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        FILE *out = freopen(log.c_str(), "w", stdout);
        if (out != nullptr) dup2(fileno(out), 2);
        if (!fonts_dir.empty()) setenv("FONTCONFIG_FILE", fonts_conf.c_str(), 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit keeps the child from flushing stdio buffers copied
        // from the parent.
        _exit(127);
    }
    const int status = pid < 0 ? -1 : wait_at_most(pid, 60);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    if (status != 0 || !std::filesystem::exists(png)) {
        *error = program + " exited with " + std::to_string(status) + "; its output is in " + log;
        return false;
    }
    std::filesystem::remove(log, ignored);
    return true;
}
