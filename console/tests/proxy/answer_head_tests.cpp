// An upstream answer's head is held to one limit — status line, fields and the
// blank line that ends them — whether it comes in one read or a byte at a time.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <array>
#include <string>
#include <vector>

#include "proxy/direct_client/answer_head.h"

namespace {

namespace http = boost::beast::http;
using brindle::proxy::direct_client::AnswerHead;
using brindle::proxy::direct_client::AnswerParser;

// "200" when the head was read, "refused" when it was not; the bytes fed
// `step` at a time, as the client's reads would bring them.
std::string read_head(const std::string& answer, std::size_t step, std::uint32_t limit) {
    AnswerParser parser;
    AnswerHead head(limit);
    head.start(parser);
    std::array<char, 256> body;
    std::string buffer;
    std::size_t at = 0;
    while (!parser.is_header_done()) {
        if (at == answer.size()) return "cut short";
        buffer.append(answer, at, step);
        at = std::min(answer.size(), at + step);
        parser.get().body().data = body.data();
        parser.get().body().size = body.size();
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(buffer), ec);
        buffer.erase(0, used);
        if (!head.take(used)) return "refused";
        if (ec && ec != http::error::need_more) return ec == http::error::header_limit ? "refused" : ec.message();
    }
    return std::to_string(parser.get().result_int());
}

std::string answer_with_head_of(std::size_t size) {
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end + "ok";
}

TEST(AnswerHeadLimit, OneLimitCountsTheWholeHeadHoweverTheBytesCome) {
    constexpr std::uint32_t kLimit = 16 * 1024;
    struct Case {
        const char* name;
        std::size_t head_size;
        const char* expected;
    } cases[] = {
        {"at the limit", kLimit, "200"},
        {"one byte over", kLimit + 1, "refused"},
        {"the status line's length over", kLimit + 17, "refused"},
        {"far over", 4 * kLimit, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = answer_with_head_of(c.head_size);
        for (std::size_t step : {answer.size(), std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(read_head(answer, step, kLimit), c.expected);
        }
    }
}

TEST(AnswerHeadLimit, AnInterimAnswerIsCountedApartFromTheRealOne) {
    AnswerParser interim;
    AnswerHead head(64);
    head.start(interim);
    boost::beast::error_code ec;
    const std::string hundred = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_TRUE(head.take(interim.put(boost::asio::buffer(hundred), ec)));
    ASSERT_TRUE(interim.is_done());
    AnswerParser real;
    head.start(real);
    const std::string ok = "HTTP/1.1 204 No Content\r\nX-A: 12345678901234567\r\n\r\n";
    ASSERT_LE(ok.size(), 64u);
    ASSERT_GT(ok.size() + hundred.size(), 64u);
    EXPECT_TRUE(head.take(real.put(boost::asio::buffer(ok), ec)));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(real.get().result_int(), 204);
}

} // namespace

// A room's bytes are what came, in order, however the pieces were cut: the
// first piece may stay where the parser read it, but a second piece in the
// same room first brings it into the room, and the room then holds both.
TEST(AnswerBodyRoom, PiecesInOneRoomReadBackAsTheyCame) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces; // each put on its own, into one room
        std::size_t room;
    } cases[] = {
        {"one piece stays in place", {"abcdef"}, 64},
        {"two pieces", {"abc", "def"}, 64},
        {"three pieces", {"a", "bc", "def"}, 64},
        {"a piece that fills the room", {"abcd", "ef"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        for (const auto& p : c.pieces) body += p;
        AnswerParser parser;
        std::string room(c.room, '.');
        parser.get().body().room(room.data(), room.size());
        boost::beast::error_code ec;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        ASSERT_EQ(parser.put(boost::asio::buffer(head), ec), head.size());
        // The pieces live apart, as two reads of the connection would.
        std::vector<std::string> reads(c.pieces.begin(), c.pieces.end());
        std::string got;
        for (auto& r : reads) {
            std::size_t at = 0;
            while (at < r.size()) {
                const std::size_t used = parser.put(boost::asio::buffer(r.data() + at, r.size() - at), ec);
                at += used;
                if (ec == http::error::need_buffer) {
                    // The room is full: what it holds goes on, and a new room is given.
                    auto& b = parser.get().body();
                    got += b.in_place ? std::string(b.in_place, b.in_place_size)
                                      : std::string(room.data(), room.size() - b.size);
                    b.room(room.data(), room.size());
                    ec = {};
                }
            }
        }
        auto& b = parser.get().body();
        got += b.in_place ? std::string(b.in_place, b.in_place_size) : std::string(room.data(), room.size() - b.size);
        EXPECT_EQ(got, body);
        EXPECT_TRUE(parser.is_done());
    }
}
