// ConnectionWriter: the writes of one TLS connection, one at a time and in
// order. Belongs to the thread that serves the connection.
//
// A write is started and left to run while its caller prepares the next
// piece (reads the next chunk of a file, say); the next write first waits for
// the one before. So at most one piece is being written and one prepared.
#pragma once

#include <memory>
#include <string>

#include "app/http/tls_server_stream.h"
#include "app/runtime/bytes_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

class ConnectionWriter {
public:
    // `stream` outlives the writer.
    explicit ConnectionWriter(TlsServerStream& stream);
    // Drops a write in flight.
    ~ConnectionWriter();
    ConnectionWriter(const ConnectionWriter&) = delete;
    ConnectionWriter& operator=(const ConnectionWriter&) = delete;

    // Waits for the write in flight, then starts writing `head`, `body` and
    // `tail` (any may be empty) as one vectored write, and returns without
    // waiting for it. False, with nothing written, once a write has failed.
    [[nodiscard]] Task<bool> send(std::string head, BytesPtr body = nullptr, std::string tail = {});
    // Waits for the write in flight. False once a write has failed.
    [[nodiscard]] Task<bool> drain();
    bool failed() const;

private:
    struct State;
    struct WriteDone;
    std::unique_ptr<State> m_state;
};

}  // namespace brevina
