// A response body that streams a range of an open file in 64 KiB reads.
#pragma once
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/fd.hpp"

namespace marnel::remote {

// Beast asks size for the body length, then calls get until it reports the end. A range of 100000
// bytes goes out as 65536 and then 34464 when the reads come back full.
struct FileRangeBody {
    struct value_type {
        std::shared_ptr<Fd> fd;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    // This becomes the announced length, so get must deliver exactly this many bytes or fail.
    static std::uint64_t size(const value_type& v) { return v.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& v)
            : v_(v), pos_(v.offset), left_(v.length) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (left_ == 0) return boost::none;
            buf_.resize(kChunk);
            size_t want = left_ < kChunk ? static_cast<size_t>(left_) : kChunk;
            ssize_t n;
            do {
                // pread takes its own offset and leaves the descriptor's position alone, so
                // responses sharing the Fd do not disturb each other. It may return less than
                // asked; the counters move by what was really read.
                n = ::pread(v_.fd->get(), buf_.data(), want, static_cast<off_t>(pos_));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // The file shrank or failed under us: the answer cannot be completed.
                ec = boost::beast::error_code(n < 0 ? errno : EIO, boost::system::generic_category());
                return boost::none;
            }
            pos_ += static_cast<uint64_t>(n);
            left_ -= static_cast<uint64_t>(n);
            // The buffer points into buf_, which the next get overwrites; the flag tells Beast
            // whether another call is needed.
            return {{boost::asio::const_buffer(buf_.data(), static_cast<size_t>(n)), left_ > 0}};
        }

    private:
        static constexpr size_t kChunk = 64 * 1024;
        value_type& v_;
        uint64_t pos_;
        uint64_t left_;
        std::vector<char> buf_;
    };
};

}  // namespace marnel::remote
