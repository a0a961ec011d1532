/*
 * Runs a throwaway HTTPS server as a python3 child process and steers it through files in one
 * folder. The constructor has openssl make the key and certificate, starts the script and reads
 * back the port it prints, from which site() builds the address. After that the two sides share
 * only the folder: answer() rewrites routes.json, which the script reads at each request, and
 * requests() parses the log the script appends to. A route has to be set before its request is
 * sent, or the path gets an empty 404.
 */
#include "tests/ui/updates/web_server.h"

#include <fstream>

#include <gtest/gtest.h>
#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

namespace marn::ui::test {

namespace {

// Answers every request from routes.json (read each time, so a test can change it) and logs
// each request's method, path, header names and body to requests.log as one JSON line. A
// route's mode shapes the answer: whole, in chunks, a redirect to plain http, one byte every
// fifth of a second, or without end (each bounded, should the client never stop reading).
constexpr const char* serverScript = R"(
import http.server, json, os, ssl, sys, time
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def route(self):
        with open(os.path.join(folder, 'routes.json')) as f:
            return json.load(f).get(self.path, {'status': 404, 'body': '', 'mode': 'whole'})
    def reply(self, route):
        body = route['body'].encode()
        mode = route['mode']
        if mode == 'chunked':
            self.protocol_version = 'HTTP/1.1'
        self.send_response(route['status'])
        if mode == 'redirect':
            self.send_header('Location', 'http://127.0.0.1:%d%s' % (self.server.server_address[1], self.path))
        if mode == 'chunked':
            self.send_header('Transfer-Encoding', 'chunked')
            self.send_header('Connection', 'close')
            self.end_headers()
            for piece in (body[:5], body[5:]):
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.write(b'0\r\n\r\n')
            return
        if mode == 'trickle':
            self.send_header('Content-Length', '1000000')
            self.end_headers()
            for _ in range(600):
                self.wfile.write(b' ')
                self.wfile.flush()
                time.sleep(0.2)
            return
        if mode == 'endless':
            self.end_headers()
            block = b' ' * 65536
            for _ in range(100000):
                self.wfile.write(block)
            return
        if route['status'] != 204:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if route['status'] != 204:
            self.wfile.write(body)
    def handle_one(self, body):
        with open(os.path.join(folder, 'requests.log'), 'a') as f:
            f.write(json.dumps({'method': self.command, 'path': self.path, 'headers': list(self.headers.keys()),
                                'type': self.headers.get('Content-Type'), 'body': body.decode()}) + '\n')
        try:
            self.reply(self.route())
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
    def do_GET(self):
        self.handle_one(b'')
    def do_POST(self):
        self.handle_one(self.rfile.read(int(self.headers.get('Content-Length', 0))))
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.handle_error = lambda request, address: None
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

QString inFolder(const std::filesystem::path& folder, const char* name) {
  return QString::fromStdString((folder / name).string());
}

}  // namespace

// The order of steps matters: the script loads the certificate and key as it starts, so openssl
// must have finished by then, and answer() reads routes.json before writing it, so the file must
// already hold valid JSON.
TestWebServer::TestWebServer(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(folder_ / "routes.json") << "{}";
  // The test authority is the server's own certificate, for 127.0.0.1.
  QProcess openssl;
  // Puts openssl's error output into the same channel that readAll() takes for the failure message
  // below.
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  // `-nodes` leaves the key without a passphrase, which the script could not supply. The
  // subjectAltName has to name the same IP address that site() uses as host, since a client checks
  // the certificate against it.
  openssl.start(
      QStringLiteral("openssl"),
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Marn test authority"),
       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
       inFolder(folder_, "key.pem"), QStringLiteral("-out"), inFolder(folder_, "cert.pem")});
  // waitForFinished() is false when openssl could not be started or took over 30 seconds, and the
  // exit code means something only after a normal exit, hence the order of the checks.
  const bool made =
      openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
  EXPECT_TRUE(made) << "openssl req: " << openssl.readAll().toStdString();
  // Python's errors go straight to the test's own error output, which leaves standard output to
  // carry nothing but the port.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(serverScript), QString::fromStdString(folder_.string())});
  // The script binds port 0, so the system picks a free one, and prints it once the socket is
  // listening; the line doubles as the ready signal. Both a timeout and an unreadable line leave
  // `port_` at 0, so one check covers them.
  if (process_.waitForReadyRead(15000)) port_ = process_.readLine().trimmed().toInt();
  EXPECT_NE(port_, 0) << "the test web server did not start";
}

// The script serves forever and has no way to be asked to stop, so it is killed, then given up to
// five seconds to be gone before `process_` is destroyed.
TestWebServer::~TestWebServer() {
  process_.kill();
  process_.waitForFinished(5000);
}

shell::WebSite TestWebServer::site() const {
  QUrl base;
  base.setScheme(QStringLiteral("https"));
  base.setHost(QStringLiteral("127.0.0.1"));
  base.setPort(port_);
  return {base, QSslCertificate::fromPath(inFolder(folder_, "cert.pem"))};
}

// Sets or replaces the route of one path and keeps the others. The trickle and endless shapes
// ignore `body`, and a whole answer with status 204 is sent without body or length.
void TestWebServer::answer(const std::string& path, int status, const std::string& body, Shape shape) {
  // Indexed by the value of Shape, so the names must keep the order of its enumerators:
  // Shape::trickle is 3 and picks "trickle". A new shape needs its name at the same position and a
  // branch in the script.
  static constexpr const char* modes[] = {"whole", "chunked", "redirect", "trickle", "endless"};
  nlohmann::json routes;
  std::ifstream(folder_ / "routes.json") >> routes;
  routes[path] = {{"status", status}, {"body", body}, {"mode", modes[static_cast<int>(shape)]}};
  // Opening the file for writing empties it, which is why the old routes were read in full first.
  std::ofstream(folder_ / "routes.json") << routes.dump();
}

// Reads the whole log afresh on each call; before the first request there is no file, the loop
// does not run and the list is empty. JSON text escapes line breaks, so a body containing them
// still takes one line.
std::vector<nlohmann::json> TestWebServer::requests() const {
  std::vector<nlohmann::json> logged;
  std::ifstream log(folder_ / "requests.log");
  for (std::string line; std::getline(log, line);) logged.push_back(nlohmann::json::parse(line));
  return logged;
}

// Each entry is the whole record, not just the body, with its keys in alphabetical order as dump()
// writes them.
std::vector<std::string> TestWebServer::posts() const {
  std::vector<std::string> bodies;
  for (const nlohmann::json& request : requests())
    if (request["method"] == "POST") bodies.push_back(request.dump());
  return bodies;
}

// Returns true as soon as `done` holds, false if the time runs out first.
bool waitUntil(const std::function<bool()>& done, int milliseconds) { return QTest::qWaitFor(done, milliseconds); }

}  // namespace marn::ui::test
