// A stand-in Toonflow adapter for the tests: checks its command line and
// token, answers GET /health with 200 on 127.0.0.1, and writes what it saw to
// "adapter.log" in its working folder. With IGNORE_TERM in the environment it
// ignores SIGTERM; with HELPER it first starts a helper process of its own,
// which writes its process id to "helper.pid" and waits until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::ofstream log("adapter.log", std::ios::app);
    const char* token = std::getenv("PAVO_TOONFLOW_ADAPTER_TOKEN");
    const bool argv_ok = argc == 5 && std::string(argv[1]) == "--host" && std::string(argv[2]) == "127.0.0.1" &&
                         std::string(argv[3]) == "--port";
    log << "pid=" << getpid() << " argv_ok=" << argv_ok << " token=" << (token ? token : "") << std::endl;
    if (!argv_ok || !token || !*token) return 2;
    if (std::getenv("HELPER")) {
        const pid_t helper = fork();
        if (helper == 0) {
            std::ofstream("helper.pid.part") << getpid() << std::endl;
            std::rename("helper.pid.part", "helper.pid");
            for (;;) pause();
        }
        if (helper < 0) return 4;
    }
    if (std::getenv("IGNORE_TERM")) signal(SIGTERM, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[4])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0)
        return 3;
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        char buffer[2048];
        const ssize_t n = read(client, buffer, sizeof buffer - 1);
        const std::string head(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const bool health = head.starts_with("GET /health ");
        const std::string answer = health ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
                                          : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(client, answer.data(), answer.size()) < 0) log << "write failed" << std::endl;
        close(client);
    }
}
