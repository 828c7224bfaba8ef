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

Output Output::lines(LineSink sink, std::vector<std::string> secrets) {
    Output out = lines(std::move(sink));
    out.mask_ = common::text::SecretMask(std::move(secrets));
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

// A line handed on in pieces of at most the maximum, each cut where no UTF-8
// sequence splits.
template <class Emit>
void emit_cut(std::string_view rest, Emit emit) {
    while (rest.size() > LineSplitter::kMaxLineBytes) {
        const std::size_t cut = cut_point(rest, LineSplitter::kMaxLineBytes);
        emit(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    emit(rest);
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
    if (mask_.empty()) {
        emit_cut(line, [this](std::string_view piece) { emit(piece); });
        return;
    }
    // Masked whole first: then no cut can split a secret.
    emit_cut(mask_.masked(std::string(line)), [this](std::string_view piece) { emit(piece); });
}

void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(bytes);
            // Without a line end in sight, hand over whole pieces now.
            if (pending_.size() > kMaxLineBytes) {
                // What may still become a secret stays behind, unless it is
                // longer than a piece.
                const std::size_t safe = mask_.apply(pending_, final_);
                std::size_t done = 0;
                while (pending_.size() - done > kMaxLineBytes) {
                    const std::string_view rest = std::string_view(pending_).substr(done);
                    std::size_t cut = cut_point(rest, kMaxLineBytes);
                    if (safe > done && done + cut > safe) cut = safe - done;
                    emit(rest.substr(0, cut));
                    done += cut;
                }
                pending_.erase(0, done);
                final_ = safe > done ? safe - done : 0;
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
            emit_pending();
        }
    }
}

void LineSplitter::emit_pending() {
    // What was masked before needs no second pass ("***" may itself hold a
    // one-character secret).
    if (!mask_.empty()) {
        std::string head = pending_.substr(0, final_);
        head += mask_.masked(pending_.substr(final_));
        pending_ = std::move(head);
    }
    emit_cut(pending_, [this](std::string_view piece) { emit(piece); });
    pending_.clear();
    final_ = 0;
}

void LineSplitter::finish() {
    if (pending_.empty()) return;
    emit_pending();
}

}  // namespace common::process
