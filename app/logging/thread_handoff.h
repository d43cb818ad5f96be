// Hand-offs between threads through GLib, made visible to ThreadSanitizer.
// (Here, at the bottom of the include order, so that the logger can use it too.)
//
// A callback queued on another thread's main context, or work run on GLib's
// thread pool, reaches that thread through GLib's own locks. GLib is not built
// with the sanitizer, so it cannot see that they order the two threads and
// would report the data handed over as a race. The side that hands data over
// calls handOff(data) just before queueing it; the side that receives it calls
// takeOver(data) first. Both do nothing outside a ThreadSanitizer build.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BREVINA_TSAN 1
#endif
#endif
#if !defined(BREVINA_TSAN) && defined(__SANITIZE_THREAD__)
#define BREVINA_TSAN 1
#endif

#ifdef BREVINA_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace brevina {

inline void handOff([[maybe_unused]] const void* data) {
#ifdef BREVINA_TSAN
    __tsan_release(const_cast<void*>(data));
#endif
}

inline void takeOver([[maybe_unused]] const void* data) {
#ifdef BREVINA_TSAN
    __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace brevina
