// Movie text items, from memory. Input: byte 0 holds options; the rest is
// the payload of a "moov" atom. Checked: ParseMovieTags takes every text
// from the input's own bytes (never longer than the input) unless the
// input holds a compressed header ("cmov", whose texts are inflated), the same bytes
// give the same tags, and with option bit 0 the payload wrapped in a "moov"
// atom behind a 64-bit "free" atom and written as a file reads through
// ReadMovieTags to the same tags.
#include "fuzz_support.h"

#include "containers/movie_tags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<const vek::MovieTagText*> TextsOf(const vek::MovieTags& t)
{
    return {&t.title, &t.artist,    &t.album,     &t.comments, &t.composer,
            &t.url,   &t.encodedBy, &t.copyright, &t.genre,    &t.originalArtist};
}

bool SameTags(const vek::MovieTags& a, const vek::MovieTags& b)
{
    const auto ta = TextsOf(a), tb = TextsOf(b);
    for (size_t i = 0; i < ta.size(); ++i)
        if (ta[i]->bytes != tb[i]->bytes || ta[i]->encoding != tb[i]->encoding) return false;
    return a.year == b.year && a.track == b.track && a.genreIndex == b.genreIndex;
}

void PutBe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::span<const uint8_t> payload(data + 1, size - 1);
    vek::MovieTags tags;
    vek::ParseMovieTags(payload, tags);
    const std::string_view input(reinterpret_cast<const char*>(payload.data()), payload.size());
    const bool compressed = input.find("cmov") != std::string_view::npos;
    for (const vek::MovieTagText* text : TextsOf(tags)) {
        if (compressed) break;
        vekfuzz::Require(text->bytes.size() <= payload.size(), "a text longer than the input");
        vekfuzz::Require(text->bytes.empty() || input.find(text->bytes) != std::string_view::npos,
                         "a text that is not the input's bytes");
    }
    vek::MovieTags again;
    vek::ParseMovieTags(payload, again);
    vekfuzz::Require(SameTags(tags, again), "the same bytes gave other tags");

    if (options & 1) {
        std::vector<uint8_t> file;
        PutBe32(file, 1);
        file.insert(file.end(), {'f', 'r', 'e', 'e'});
        PutBe32(file, 0);
        PutBe32(file, 20);
        PutBe32(file, 0);
        PutBe32(file, uint32_t(payload.size() + 8));
        file.insert(file.end(), {'m', 'o', 'o', 'v'});
        file.insert(file.end(), payload.begin(), payload.end());
        static const vekfuzz::ScratchFile scratch;
        if (!scratch.Write(file.data(), file.size())) return 0;
        vek::MovieTags read;
        vekfuzz::Require(vek::ReadMovieTags(scratch.path(), read), "the file's moov was not found");
        vekfuzz::Require(SameTags(tags, read), "the file gave other tags than its moov payload");
    }
    return 0;
}
