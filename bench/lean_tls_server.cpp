// A lean server stack, for comparison only: GIO's TLS (the same GnuTLS
// backend the file server uses) with the HTTP exchange written by hand: read
// a request's head, answer it from memory with a fixed 10 KB body, keep the
// connection. No routing, no ranges, no CORS, no peer check. It is the floor
// of the TLS stack under the file server's own HTTP layer: the small-file
// figure shows how much the routing, the checks and the exchange add to it.
//   lean_tls_server CERT.pem KEY.pem   prints "PORT n" and serves until killed
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

struct Connection {
    GIOStream* stream;
    std::string buffer;
    char chunk[16384];
};

std::string response;  // the head and body of every answer

void readMore(Connection* connection);

void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
        g_object_unref(connection->stream);
        delete connection;
        return;
    }
    readMore(connection);
}

// Answers every complete request head in the buffer, then reads on.
void answerOrRead(Connection* connection) {
    const std::size_t end = connection->buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        readMore(connection);
        return;
    }
    connection->buffer.erase(0, end + 4);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(connection->stream), response.data(),
                                    response.size(), G_PRIORITY_DEFAULT, nullptr, onWritten, connection);
}

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (read <= 0) {
        g_object_unref(connection->stream);
        delete connection;
        return;
    }
    connection->buffer.append(connection->chunk, static_cast<std::size_t>(read));
    answerOrRead(connection);
}

void readMore(Connection* connection) {
    g_input_stream_read_async(g_io_stream_get_input_stream(connection->stream), connection->chunk,
                              sizeof connection->chunk, G_PRIORITY_DEFAULT, nullptr, onRead, connection);
}

gboolean onIncoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer certificate) {
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(socket), G_TLS_CERTIFICATE(certificate), nullptr);
    if (!tls) return FALSE;
    auto* connection = new Connection{tls, {}, {}};
    readMore(connection);  // the handshake runs with the first read
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lean_tls_server CERT.pem KEY.pem\n");
        return 2;
    }
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(argv[1], argv[2], &error);
    if (!certificate) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    const std::string body(10240, 'x');
    response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    GSocketService* service = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), certificate);
    std::printf("PORT %u\n", g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
