#include "app/net/local_proxy_bypass.h"

#include <cstdlib>
#include <string>

#include "app/runtime/gobject_ptr.h"

namespace brevina {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    // A URL writes an IPv6 host as "[::1]", but the address parser below takes the bare "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified "localhost."
    if (host.empty()) return false;
    // The dot in the suffix matters: "app.localhost" matches, "notlocalhost" does not.
    if (equalsIgnoringCase(host, "localhost") || endsWithIgnoringCase(host, ".localhost")) return true;
    const std::string text(host);
    // Only a literal address parses. A name such as "example.com" gives null and so false, without
    // any DNS lookup.
    GObjectPtr<GInetAddress> address = adoptGObject(g_inet_address_new_from_string(text.c_str()));
    if (!address) return false;
    if (g_inet_address_get_is_loopback(address.get())) return true;
    // ::ffff:127.x.y.z reaches the IPv4 loopback too.
    if (g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV6) return false;
    const guint8* bytes = g_inet_address_to_bytes(address.get());
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
}

void keepLoopbackOffEnvironmentProxies() {
    bool proxied = false;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty names no proxy.
        if (value && *value) proxied = true;
    }
    if (!proxied) return;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        // The value is copied before setenv replaces the variable that getenv's pointer refers to.
        // "corp.example" becomes "corp.example,localhost,..."; an existing trailing comma is not
        // doubled.
        std::string entries = value ? value : "";
        if (!entries.empty() && entries.back() != ',') entries += ',';
        entries += loopbackNoProxyEntries;
        setenv(name, entries.c_str(), 1);
    }
}

}  // namespace brevina

// ---- the resolver: a GObject implementing GProxyResolver ----

namespace {

// The closing null ends the list for g_strdupv, which only reads it, so the const_casts below are
// harmless to it.
const char* const directOnly[] = {"direct://", nullptr};

struct BrevinaLoopbackResolver {
    GObject parent;
};
struct BrevinaLoopbackResolverClass {
    GObjectClass parent;
};

void brevinaLoopbackResolverInterfaceInit(GProxyResolverInterface* iface);

// Defines brevina_loopback_resolver_get_type, which registers the type on its first call and
// expects the two init functions below by exactly these names.
G_DEFINE_TYPE_WITH_CODE(BrevinaLoopbackResolver, brevina_loopback_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, brevinaLoopbackResolverInterfaceInit))

void brevina_loopback_resolver_class_init(BrevinaLoopbackResolverClass*) {}
void brevina_loopback_resolver_init(BrevinaLoopbackResolver*) {}

bool isLoopbackUrl(const char* uri) { return brevina::isLoopbackHost(brevina::hostOfUrl(uri ? uri : "")); }

gboolean resolverIsSupported(GProxyResolver*) { return TRUE; }

// The caller frees the result with g_strfreev, so the static list is handed out as a copy.
gchar** resolverLookup(GProxyResolver*, const gchar* uri, GCancellable* cancellable, GError** error) {
    if (isLoopbackUrl(uri)) return g_strdupv(const_cast<gchar**>(directOnly));
    return g_proxy_resolver_lookup(g_proxy_resolver_get_default(), uri, cancellable, error);
}

void resolverLookupAsync(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                         GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(resolverLookupAsync));
    if (isLoopbackUrl(uri)) {
        // The task owns the copy until resolverLookupFinish takes it. GTask defers the callback to
        // the main context, so it does not run inside this call.
        g_task_return_pointer(task, g_strdupv(const_cast<gchar**>(directOnly)),
                              reinterpret_cast<GDestroyNotify>(g_strfreev));
        g_object_unref(task);
        return;
    }
    // The default resolver's answer becomes this task's; the task rides along
    // as the callback's data and is released there.
    g_proxy_resolver_lookup_async(
        g_proxy_resolver_get_default(), uri, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer taskData) {
            GTask* outer = G_TASK(taskData);
            GError* failure = nullptr;
            gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &failure);
            if (failure)
                g_task_return_error(outer, failure);
            else
                g_task_return_pointer(outer, proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
            // Drops the one reference g_task_new gave, which travelled through the default
            // resolver's lookup.
            g_object_unref(outer);
        },
        task);
}

gchar** resolverLookupFinish(GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void brevinaLoopbackResolverInterfaceInit(GProxyResolverInterface* iface) {
    iface->is_supported = resolverIsSupported;
    iface->lookup = resolverLookup;
    iface->lookup_async = resolverLookupAsync;
    iface->lookup_finish = resolverLookupFinish;
}

}  // namespace

GProxyResolver* brevina::loopbackBypassingProxyResolver() {
    // The static keeps its reference for the life of the process; callers borrow the pointer and
    // must not unref it.
    static GProxyResolver* const resolver =
        G_PROXY_RESOLVER(g_object_new(brevina_loopback_resolver_get_type(), nullptr));
    return resolver;
}
