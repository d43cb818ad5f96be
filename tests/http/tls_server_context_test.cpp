// The server's TLS context from PEM texts: a usable pair loads (with or
// without intermediates after the certificate); what cannot serve is refused
// with a message that says which part is wrong.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/http/tls_server_context.h"
#include "app/server/tls_identity.h"

using namespace brevina;

TEST(TlsServerContext, LoadsUsablePairsAndNamesWhatIsWrongWithOthers) {
    const ServerIdentity own = generateServerIdentity();
    const ServerIdentity other = generateServerIdentity();
    struct Case {
        const char* name;
        std::string chain;
        std::string key;
        const char* error;  // nullptr: loads
    };
    const Case cases[] = {
        {"the installation's pair", own.certificatePem, own.privateKeyPem, nullptr},
        {"a chain with an intermediate", own.certificatePem + other.certificatePem, own.privateKeyPem, nullptr},
        {"no certificate", "", own.privateKeyPem, "holds no certificate"},
        {"a damaged certificate", own.certificatePem.substr(0, 200), own.privateKeyPem, "holds no certificate"},
        {"no key", own.certificatePem, "", "does not parse"},
        {"another pair's key", own.certificatePem, other.privateKeyPem, "is not the certificate's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_NE(TlsServerContext::fromPem(c.chain, c.key)->get(), nullptr);
            continue;
        }
        try {
            (void)TlsServerContext::fromPem(c.chain, c.key);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}
