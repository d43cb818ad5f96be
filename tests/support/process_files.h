// What a process tree holds open: the processes below a root (the program
// and the helpers it started, such as the web engine's processes) and the
// regular files their descriptors point at, read through /proc so that
// unlinked files count as well.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brevina::test {

struct OpenFile {
    pid_t pid = 0;
    std::string process;  // the process's command name
    std::string target;   // where the descriptor points ("... (deleted)" once unlinked)
    std::filesystem::path handle;  // /proc/<pid>/fd/<n>, readable while the process keeps it open
};

inline std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// `root` and every process descended from it.
inline std::vector<pid_t> processTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

// The regular files open in `pid`; `readable` is false when its descriptor
// table cannot be read (another user, a sandbox), so a caller never mistakes
// "could not look" for "holds nothing".
inline std::vector<OpenFile> openRegularFiles(pid_t pid, bool& readable) {
    std::vector<OpenFile> files;
    const std::filesystem::path fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    std::filesystem::directory_iterator it(fdDir, error);
    readable = !error;
    if (error) return files;
    const std::string name = processName(pid);
    for (const auto& entry : it) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        files.push_back({pid, name, linkError ? std::string() : target.string(), entry.path()});
    }
    return files;
}

}  // namespace brevina::test
