#include "device_link.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "config.h"

namespace device_link {
namespace {

// Tables handed out so far, one per library handle. They live as long as the process, like
// the libraries they point into, so a pointer from load() never dangles.
struct Loaded {
    void* handle;
    LinkTable table;
};
std::mutex loaded_mutex;
std::list<Loaded> loaded;

// dlsym gives an object pointer; copying its bits is the portable way to get the function
// pointer the library exported under that name.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        dlerror();  // its text names the file again; the caller puts the file first
        error = std::string("missing symbol ") + name;
        return false;
    }
    static_assert(sizeof(fn) == sizeof(symbol));
    std::memcpy(&fn, &symbol, sizeof fn);
    return true;
}

bool resolve_all(void* handle, LinkTable& t, std::string& error) {
#define GELT_RESOLVE(name, parameters) \
    if (!resolve(handle, #name, t.name, error)) return false;
#define GELT_SKIP(name, parameters)
    GELT_LINK_OPERATIONS(GELT_RESOLVE, GELT_SKIP)
#undef GELT_RESOLVE
#undef GELT_SKIP
    return true;
}

// Operations that later libraries added; an older library works without them.
void resolve_optional_all(void* handle, LinkTable& t) {
    std::string ignored;
#define GELT_SKIP(name, parameters)
#define GELT_RESOLVE_OPTIONAL(name, parameters) \
    if (!resolve(handle, #name, t.name, ignored)) t.name = nullptr;
    GELT_LINK_OPERATIONS(GELT_SKIP, GELT_RESOLVE_OPTIONAL)
#undef GELT_SKIP
#undef GELT_RESOLVE_OPTIONAL
    if (t.lock_line == nullptr || t.unlock_line == nullptr) {
        t.lock_line = nullptr;
        t.unlock_line = nullptr;
    }
}

}  // namespace

const LinkTable* load(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "link library: empty path";
        return nullptr;
    }
    // RTLD_NOW: an unresolved dependency shows here, at start, not in the middle of a
    // transaction. RTLD_LOCAL: the library's symbols stay out of the monitor's namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text usually names the file already; say it once.
        const char* why = dlerror();
        const std::string text = why != nullptr ? why : "cannot be loaded";
        error = text.find(path) != std::string::npos ? text : path + ": " + text;
        return nullptr;
    }

    std::lock_guard lock(loaded_mutex);
    for (const Loaded& l : loaded) {
        if (l.handle == handle) {
            dlclose(handle);  // drop the extra reference; the first one stays
            return &l.table;
        }
    }
    LinkTable table;
    std::string why;
    if (!resolve_all(handle, table, why)) {
        dlclose(handle);
        error = path + ": " + why;
        return nullptr;
    }
    resolve_optional_all(handle, table);
    loaded.push_back(Loaded{handle, table});
    return &loaded.back().table;
}

std::string default_library_path() {
    // The executable's own path, not argv[0] or the working directory: both are whatever
    // the program was started with.
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return {};
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1) + config::so_file;
}

}  // namespace device_link
