// GioError: a GError turned into an exception, keeping its domain and code so
// that callers can classify it (time-out, certificate, cancelled...).
#pragma once

#include <glib.h>

#include <stdexcept>
#include <string>

namespace brevina {

class GioError : public std::runtime_error {
public:
    GioError(GQuark domain, int code, const std::string& message)
        : std::runtime_error(message), m_domain(domain), m_code(code) {}

    // Takes ownership of `error` and frees it.
    static GioError fromGError(GError* error) {
        GioError result(error->domain, error->code, error->message ? error->message : "");
        g_error_free(error);
        return result;
    }

    GQuark domain() const noexcept { return m_domain; }
    int code() const noexcept { return m_code; }
    bool matches(GQuark domain, int code) const noexcept { return m_domain == domain && m_code == code; }

private:
    GQuark m_domain;
    int m_code;
};

}  // namespace brevina
