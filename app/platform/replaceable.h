// Replaceable<Interface>: a process-wide platform service that tests swap for a
// fake. `current()` is the installed service, or the platform's own one
// (Interface::platformDefault()) when none is installed.
#pragma once

namespace brevina::platform {

template <typename Interface>
class Replaceable {
public:
    static Interface& current() {
        Interface* installed = slot();
        return installed ? *installed : Interface::platformDefault();
    }
    // Installs `service` (nullptr restores the platform's own); the caller keeps it alive.
    static void install(Interface* service) {
        slot() = service;
        ++counter();
    }
    // Changes with every install: what was learnt from the previous service is stale.
    static unsigned generation() { return counter(); }

protected:
    Replaceable() = default;
    ~Replaceable() = default;

private:
    static Interface*& slot() {
        static Interface* installed = nullptr;
        return installed;
    }
    static unsigned& counter() {
        static unsigned installs = 0;
        return installs;
    }
};

// Installs a service for the lifetime of this object and then restores the previous one.
template <typename Interface>
class ScopedInstall {
public:
    explicit ScopedInstall(Interface& service) : m_previous(&Interface::current()) {
        Interface::install(&service);
    }
    ~ScopedInstall() { Interface::install(m_previous == &Interface::platformDefault() ? nullptr : m_previous); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    Interface* m_previous;
};

}  // namespace brevina::platform
