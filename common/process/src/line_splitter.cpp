#include <unistd.h>

#include "common/process/process.hpp"
#include "common/text/debug.hpp"
#include "common/text/utf8.hpp"

namespace common::process {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Output Output::file(UniqueFd fd) {
    Output out(Kind::file);
    out.fd_ = std::move(fd);
    return out;
}

Output Output::lines(LineSink sink) {
    Output out(Kind::lines);
    out.sink_ = std::move(sink);
    return out;
}

std::string ExitStatus::debug_code() const {
    if (code) return common::text::debug_some(std::to_string(*code));
    return std::string(common::text::kDebugNone);
}

namespace {

// Where to cut a piece of at most `max` bytes so that no UTF-8 sequence is
// split; invalid bytes give no boundary to look for, so cut at `max`.
std::size_t cut_point(std::string_view s, std::size_t max) {
    std::size_t cut = max;
    for (std::size_t back = 0; back < 3 && cut > 0; ++back) {
        const auto byte = static_cast<unsigned char>(s[cut]);
        if ((byte & 0xC0) != 0x80) return cut;
        --cut;
    }
    const auto byte = static_cast<unsigned char>(s[cut]);
    return (byte & 0xC0) != 0x80 ? cut : max;
}

}  // namespace

void LineSplitter::emit(std::string_view raw) {
    if (common::text::is_valid_utf8(raw)) {
        sink_(raw);
    } else {
        const std::string lossy = common::text::decode_utf8_lossy(raw);
        sink_(lossy);
    }
}

void LineSplitter::emit_pieces(std::string_view line) {
    while (line.size() > kMaxLineBytes) {
        const std::size_t cut = cut_point(line, kMaxLineBytes);
        emit(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    emit(line);
}

void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(bytes);
            // Without a line end in sight, hand over whole pieces now.
            if (pending_.size() > kMaxLineBytes) {
                std::size_t done = 0;
                while (pending_.size() - done > kMaxLineBytes) {
                    const std::string_view rest = std::string_view(pending_).substr(done);
                    const std::size_t cut = cut_point(rest, kMaxLineBytes);
                    emit(rest.substr(0, cut));
                    done += cut;
                }
                pending_.erase(0, done);
            }
            return;
        }
        std::string_view line = bytes.substr(0, nl);
        bytes.remove_prefix(nl + 1);
        if (pending_.empty()) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            emit_pieces(line);
        } else {
            pending_.append(line);
            if (pending_.back() == '\r') pending_.pop_back();
            emit_pieces(pending_);
            pending_.clear();
        }
    }
}

void LineSplitter::finish() {
    if (pending_.empty()) return;
    emit(pending_);
    pending_.clear();
}

}  // namespace common::process
