// Local traffic never goes through a proxy.
//
// The shell's own server listens on the loopback interface; a proxy cannot
// reach the learner's machine, so sending "https://localhost:<port>" to one
// fails after its time-out. Everything else (mirrors, CDNs, the page's HTTP
// requests, the web view's foreign loads) keeps the system's proxy settings:
// the environment (http_proxy, https_proxy, all_proxy, no_proxy) and the
// desktop's settings, as GIO's default proxy resolver reads them.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "app/net/url_origin.h"

namespace brevina {

// True for "localhost" and names below ".localhost", for the IPv4 loopback
// range 127.0.0.0/8 and for the IPv6 loopback address ::1 (bracketed or not,
// also as an IPv4-mapped address). Case does not matter.
bool isLoopbackHost(std::string_view host);

// A proxy resolver that answers "direct://" for loopback hosts and asks GIO's
// default resolver (environment, desktop settings, PAC) for every other URL.
// One instance per process, created on first use; a GProxyResolver is safe to
// use from any thread, as GIO requires of resolvers.
GProxyResolver* loopbackBypassingProxyResolver();

// Adds the loopback names and ranges to no_proxy and NO_PROXY when the
// environment names a proxy (http_proxy, https_proxy, all_proxy, in either
// case), so that processes started later (WebKit's network process among
// them) leave local traffic off the proxy as well. Call it first thing in
// main, before any thread exists: it changes the process environment.
void keepLoopbackOffEnvironmentProxies();

// The entries added to no_proxy.
inline constexpr std::string_view loopbackNoProxyEntries = "localhost,.localhost,127.0.0.1,127.0.0.0/8,::1";

}  // namespace brevina
