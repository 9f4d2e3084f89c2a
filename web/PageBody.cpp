/*
 * Reads a page body piece by piece: take() cuts each piece to the room left under the raw cap,
 * decode() passes it on directly or through the gzip decoder, and read() searches the result and
 * appends it to the text. Once the search has found its marker, take() ignores further pieces and
 * end() no longer asks for a gzip trailer.
 */
#include "web/PageBody.h"

#include <algorithm>

#include "web/Gzip.h"

namespace tovu::web {

MarkerSearch::MarkerSearch(std::string_view marker) : marker_(marker) {
  if (marker_.empty()) throw std::invalid_argument("an empty marker");
}

// A marker that begins in the bytes kept from before ends within this piece's first
// marker-size - 1 bytes, so sooner than one that begins in the piece: that search goes first.
std::optional<std::size_t> MarkerSearch::feed(std::string_view piece) {
  if (found_) return std::nullopt;
  const std::size_t keep = marker_.size() - 1;
  std::string joint = tail_;
  joint.append(piece.substr(0, std::min(piece.size(), keep)));
  std::optional<std::size_t> end;
  if (const std::size_t at = joint.find(marker_); at != std::string::npos) {
    // Offset in the piece, not in the joint: with marker "abcd", tail "xab" and piece "cdz", the
    // match is at 1, so the end is 1 + 4 - 3 = 2.
    end = at + marker_.size() - tail_.size();
  } else if (const std::size_t inPiece = piece.find(marker_); inPiece != std::string_view::npos) {
    end = inPiece + marker_.size();
  }
  if (end) {
    found_ = true;
    tail_.clear();
    return end;
  }
  tail_.append(piece.substr(piece.size() - std::min(piece.size(), keep)));
  // A piece shorter than `keep` leaves older bytes in use: tail "ab" plus piece "cd" becomes "bcd"
  // for a four-byte marker.
  tail_.erase(0, tail_.size() - std::min(tail_.size(), keep));
  return std::nullopt;
}

PageBody::PageBody(bool gzip, std::string_view marker, PageLimits limits) : limits_(limits) {
  if (!marker.empty()) search_.emplace(marker);
  if (gzip) gzip_ = std::make_unique<GzipDecoder>(limits.decodedBytes);
}

// Defined here, where GzipDecoder is complete, as the unique_ptr needs to delete it.
PageBody::~PageBody() = default;

bool PageBody::take(std::string_view piece) {
  if (markerFound()) return true;
  // Only the bytes within the cap are read: a marker among them counts, whatever follows it in
  // the same piece.
  const std::size_t room = limits_.rawBytes - rawBytes_;
  const std::string_view within = piece.substr(0, std::min(piece.size(), room));
  rawBytes_ += within.size();
  decode(within);
  if (markerFound()) return true;
  if (within.size() < piece.size()) {
    // The size counts the whole piece: cap 10, 8 bytes read and a piece of 5 give 10 - 2 + 5 = 13.
    throw PageError(PageFailure::BodyTooLarge,
                    "body " + std::to_string(rawBytes_ - within.size() + piece.size()) + " > " +
                        std::to_string(limits_.rawBytes) + " bytes");
  }
  return false;
}

void PageBody::decode(std::string_view raw) {
  if (!gzip_) {
    read(raw);
    return;
  }
  try {
    // The returned false is not needed: take() asks markerFound() afterwards.
    gzip_->feed(raw, [this](std::string_view decoded) { return read(decoded); });
  } catch (const std::length_error& e) {
    throw PageError(PageFailure::DecodedTooLarge, e.what());
  } catch (const std::runtime_error& e) {
    throw PageError(PageFailure::NotGzip, e.what());
  }
}

bool PageBody::read(std::string_view decoded) {
  const std::optional<std::size_t> end = search_ ? search_->feed(decoded) : std::nullopt;
  text_.append(decoded.substr(0, end.value_or(decoded.size())));
  return !end;
}

void PageBody::end() const {
  // A marker may stop the decoder inside a member, where finish() would throw. An empty gzip body
  // does fail, since no member ended.
  if (!gzip_ || markerFound()) return;
  try {
    gzip_->finish();
  } catch (const std::runtime_error& e) {
    throw PageError(PageFailure::CutShort, e.what());
  }
}

}  // namespace tovu::web
