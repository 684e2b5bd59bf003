/*
 * Reads the stream facts, text fields and markers of an ASF file, and rewrites such a file with
 * new fields and markers. Reading fills an AsfTags from the demuxer's metadata and chapters.
 * Writing opens the path as input, sets up a muxer on a temporary file, carries streams, metadata
 * and packets across, and lets Replacement swap the new file in as the last step. Both directions
 * share kFieldKeys, so a field is read back under the key it was written with.
 */
#include "asf_tags.h"

#include "wma_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace vekwma {

namespace {

// libavformat's names of each field, the one written first; the others are
// read when the first is absent (older writers' names).
struct FieldKeys {
    const char* written;
    const char* alternative;
};

// The index is the TagField value, so the rows must keep the order of that enum: row 6, for
// example, is TagField::Year. A null alternative means that the field has a single key.
constexpr std::array<FieldKeys, kTagFieldCount> kFieldKeys{{
    {"album", "WM/AlbumTitle"},
    {"artist", "author"},
    {"comment", "description"},
    {"copyright", nullptr},
    {"genre", "WM/Genre"},
    {"title", nullptr},
    {"WM/Year", "date"},
    {"WM/URL", "WM/AuthorURL"},
    {"track", "WM/TrackNumber"},
    {"encoded_by", "WM/EncodedBy"},
    {"composer", "WM/Composer"},
    {"WM/OriginalArtist", nullptr},
}};

// A null key, an absent entry and an empty value all give an empty string, so callers cannot tell
// them apart. With flags 0 the lookup ignores case but needs the whole key to match.
std::string ValueOf(const AVDictionary* metadata, const char* key)
{
    if (!key) return {};
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry && entry->value ? std::string(entry->value) : std::string();
}

// Prefers the stream's own duration, in its time base, to the container's, in microseconds: 441000
// ticks of 1/44100 s give 10000 ms. An unknown duration (AV_NOPTS_VALUE) is negative and so falls
// through. The result 0 means that no duration is known.
int64_t StreamDurationMs(const AVFormatContext& format, const AVStream& stream)
{
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0)
        return av_rescale_q(stream.duration, stream.time_base, AVRational{1, 1000});
    if (format.duration > 0) return av_rescale(format.duration, 1000, AV_TIME_BASE);
    return 0;
}

// The new contents of a file: a unique file beside it that replaces it on
// commit, or is removed.
class Replacement {
public:
    // Undoes what is still pending. A successful Commit has set descriptor_ to -1 and cleared
    // temporary_, so nothing is left to do here.
    ~Replacement()
    {
        if (descriptor_ >= 0) close(descriptor_);
        if (!temporary_.empty()) unlink(temporary_.c_str());
    }

    // Makes the temporary file in the original's folder, so that the later rename stays within one
    // directory. /music/a.wma gives /music/.a.wma.XXXXXX and a bare a.wma gives ./.a.wma.XXXXXX,
    // with the X's filled in by mkostemp.
    Failure Begin(const std::string& path)
    {
        path_ = path;
        if (stat(path.c_str(), &original_) != 0 || !S_ISREG(original_.st_mode))
            return {VEKWMA_E_ACCESS, "The file cannot be read."};
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string name = folder + "/." + base + ".XXXXXX";
        descriptor_ = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor_ < 0) return {VEKWMA_E_ACCESS, "No new file can be made beside the file."};
        // Set only once the file exists, so the destructor does not unlink a name that was not
        // created here.
        temporary_ = name;
        folder_ = folder;
        return {};
    }

    int Descriptor() const { return descriptor_; }

    // Closes the descriptor, so everything must have been flushed to it before this call.
    Failure Commit()
    {
        // The original's permission bits and, where allowed, its owner.
        fchmod(descriptor_, original_.st_mode & 07777);
        if (fchown(descriptor_, original_.st_uid, original_.st_gid) != 0) {
            // Not the owner's process: the new file keeps this process's owner.
        }
        if (fsync(descriptor_) != 0 || close(descriptor_) != 0) {
            descriptor_ = -1;
            return {VEKWMA_E_ACCESS, "The new file cannot be written to disk."};
        }
        descriptor_ = -1;
        // The data is synced before this step, so the path names either the old file or the
        // complete new one, even if the system stops in between.
        if (rename(temporary_.c_str(), path_.c_str()) != 0) return {VEKWMA_E_ACCESS, "The file cannot be replaced."};
        temporary_.clear();
        // Syncing the folder makes the rename itself durable. A failure here is not reported,
        // because the replacement has already taken place.
        const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        return {};
    }

private:
    std::string path_;
    std::string folder_;
    std::string temporary_;
    int descriptor_ = -1;
    struct stat original_ {};
};

// Removes both keys before writing one. A value left under the alternative key would otherwise
// reappear through the fallback in ReadAsfTags once the field is cleared. An empty value deletes
// the field.
void SetField(AVDictionary** metadata, const FieldKeys& keys, const std::string& value)
{
    av_dict_set(metadata, keys.written, nullptr, 0);
    if (keys.alternative) av_dict_set(metadata, keys.alternative, nullptr, 0);
    if (!value.empty()) av_dict_set(metadata, keys.written, value.c_str(), 0);
}

// Each chapter ends where the next marker begins, and the last one at durationMs: markers at 0 and
// 5000 in a 60000 ms file become 0 to 5000 and 5000 to 60000. An empty list leaves the output
// without chapters, which drops the markers the file had.
Failure AddChapters(AVFormatContext& format, const std::vector<Marker>& markers, int64_t durationMs)
{
    if (markers.empty()) return {};
    if (markers.size() > size_t(INT_MAX / sizeof(AVChapter*))) return {E_OUTOFMEMORY, "Out of memory."};
    format.chapters = static_cast<AVChapter**>(av_calloc(markers.size(), sizeof(AVChapter*)));
    if (!format.chapters) return {E_OUTOFMEMORY, "Out of memory."};
    for (size_t i = 0; i < markers.size(); ++i) {
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!chapter) return {E_OUTOFMEMORY, "Out of memory."};
        format.chapters[i] = chapter;
        // Counted up one by one so that, on an early return, avformat_free_context frees exactly
        // the chapters stored so far.
        format.nb_chapters = unsigned(i + 1);
        chapter->id = int64_t(i);
        chapter->time_base = AVRational{1, 1000};
        chapter->start = std::max<int64_t>(0, markers[i].timeMs);
        const int64_t next = i + 1 < markers.size() ? markers[i + 1].timeMs : durationMs;
        // Keeps the end from preceding the start when markers are unsorted: 5000 followed by 2000
        // gives 5000 to 5000.
        chapter->end = std::max(chapter->start, next);
        if (av_dict_set(&chapter->metadata, "title", markers[i].label.c_str(), 0) < 0)
            return {E_OUTOFMEMORY, "Out of memory."};
    }
    return {};
}

// Copies every packet of input into output.
Failure CopyPackets(AVFormatContext& input, AVFormatContext& output)
{
    Packet packet(av_packet_alloc());
    if (!packet) return {E_OUTOFMEMORY, "Out of memory."};
    for (;;) {
        const int result = av_read_frame(&input, packet.get());
        if (result == AVERROR_EOF) break;
        if (result < 0) return {VEKWMA_E_FORMAT, "The file's packets cannot be read (" + AvErrorText(result) + ")."};
        // WriteAsfTags makes one output stream per input stream in the same order, so one index
        // serves both. A stream that turns up only while reading has no counterpart, and its
        // packets are dropped.
        if (packet->stream_index < 0 || unsigned(packet->stream_index) >= output.nb_streams) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream* from = input.streams[packet->stream_index];
        const AVStream* to = output.streams[packet->stream_index];
        // avformat_write_header may change an output stream's time base, so the copy must run
        // after it and take the base from the stream.
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        // The byte position belongs to the input file; -1 marks it as unknown.
        packet->pos = -1;
        // This call takes over the packet's data and leaves the packet blank, ready for the next
        // read without an unref.
        const int written = av_interleaved_write_frame(&output, packet.get());
        if (written < 0) return {VEKWMA_E_ACCESS, "The new file cannot be written (" + AvErrorText(written) + ")."};
    }
    return {};
}

}  // namespace

// Each failure returns before the first fact is stored, so out then holds only defaults.
Failure ReadAsfTags(std::unique_ptr<InputBytes> bytes, AsfTags& out)
{
    out = AsfTags();
    if (!bytes) return {VEKWMA_E_ACCESS, "The file cannot be opened for reading."};
    // Taken now because bytes is moved away below; the size is needed for the bitrate estimate.
    const int64_t fileSize = bytes->Size();
    std::string error;
    auto input = OpenAsf(std::move(bytes), &error);
    if (!input) return {VEKWMA_E_FORMAT, error};
    const AVFormatContext& format = *input->format;
    const int index = av_find_best_stream(input->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return {VEKWMA_E_FORMAT, "The file holds no audio stream."};
    const AVStream& stream = *format.streams[index];
    const AVCodecParameters& parameters = *stream.codecpar;
    const int channels = parameters.ch_layout.nb_channels;
    if (channels < 1 || channels > 8 || parameters.sample_rate < 1 || parameters.sample_rate > 384000)
        return {VEKWMA_E_FORMAT, "The audio stream's channel count or sample rate is out of range."};

    StreamFacts& facts = out.facts;
    facts.sampleRate = parameters.sample_rate;
    facts.channels = channels;
    facts.channelMask = ChannelMaskOf(
        channels, parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0);
    facts.formatTag = int32_t(parameters.codec_tag & 0xFFFF);
    facts.blockAlign = parameters.block_align;
    facts.sampleSize = 16;
    facts.bitrate = parameters.bit_rate > 0 && parameters.bit_rate <= INT32_MAX ? int32_t(parameters.bit_rate) : 0;
    const int64_t durationMs = StreamDurationMs(format, stream);
    facts.samples = av_rescale(durationMs, facts.sampleRate, 1000);
    // The fallback is the average over the whole file, headers included: 1000000 bytes in 60000 ms
    // give 1000000 * 8000 / 60000 = 133333 bit/s.
    if (facts.bitrate <= 0 && durationMs > 0)
        facts.bitrate = int32_t(std::min<int64_t>(INT32_MAX, av_rescale(fileSize, 8000, durationMs)));
    facts.size = ByteOfFrame(facts, facts.samples);

    for (int i = 0; i < kTagFieldCount; ++i) {
        std::string value = ValueOf(format.metadata, kFieldKeys[size_t(i)].written);
        if (value.empty()) value = ValueOf(format.metadata, kFieldKeys[size_t(i)].alternative);
        out.fields[size_t(i)] = std::move(value);
    }
    for (unsigned i = 0; i < format.nb_chapters; ++i) {
        const AVChapter& chapter = *format.chapters[i];
        Marker marker;
        marker.label = ValueOf(chapter.metadata, "title");
        if (chapter.time_base.num > 0 && chapter.time_base.den > 0)
            marker.timeMs = std::max<int64_t>(0, av_rescale_q(chapter.start, chapter.time_base, AVRational{1, 1000}));
        out.markers.push_back(std::move(marker));
    }
    return {};
}

// Takes the fields and markers from tags but ignores tags.facts, since the stream parameters are
// copied from the file itself.
Failure WriteAsfTags(const std::string& path, const AsfTags& tags)
{
    std::string error;
    std::unique_ptr<InputBytes> bytes = InputBytes::OpenFile(path);
    if (!bytes) return {VEKWMA_E_ACCESS, "The file cannot be opened for reading."};
    auto input = OpenAsf(std::move(bytes), &error);
    if (!input) return {VEKWMA_E_FORMAT, error};
    AVFormatContext& from = *input->format;

    // Declared before io and output so that it is destroyed after them: releasing io flushes to
    // this descriptor, which must still be open.
    Replacement replacement;
    Failure failure = replacement.Begin(path);
    if (failure) return failure;
    IoContext io = NewOutputIo(replacement.Descriptor());
    AVFormatContext* made = nullptr;
    if (!io || avformat_alloc_output_context2(&made, av_guess_format("asf", nullptr, nullptr), nullptr, nullptr) < 0 ||
        !made)
        return {E_OUTOFMEMORY, "Out of memory."};
    FormatOutput output(made);
    output->pb = io.get();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;

    int64_t durationMs = 0;
    for (unsigned i = 0; i < from.nb_streams; ++i) {
        const AVStream* source = from.streams[i];
        AVStream* copy = avformat_new_stream(output.get(), nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0)
            return {E_OUTOFMEMORY, "Out of memory."};
        copy->time_base = source->time_base;
        av_dict_copy(&copy->metadata, source->metadata, 0);
        if (source->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            durationMs = std::max(durationMs, StreamDurationMs(from, *source));
    }
    // The file's whole metadata goes over first and the twelve fields are set on top, so keys
    // outside kFieldKeys are kept.
    av_dict_copy(&output->metadata, from.metadata, 0);
    for (int i = 0; i < kTagFieldCount; ++i)
        SetField(&output->metadata, kFieldKeys[size_t(i)], tags.fields[size_t(i)]);
    failure = AddChapters(*output, tags.markers, durationMs);
    if (failure) return failure;

    int result = avformat_write_header(output.get(), nullptr);
    if (result < 0)
        return {VEKWMA_E_FORMAT, "The file's streams cannot be written again (" + AvErrorText(result) + ")."};
    failure = CopyPackets(from, *output);
    if (failure) return failure;
    result = av_write_trailer(output.get());
    // Buffered bytes may fail only when they are written out, so the flush has to come before
    // io->error is tested.
    avio_flush(io.get());
    if (result < 0 || io->error < 0) return {VEKWMA_E_ACCESS, "The new file cannot be written."};
    // output points to io, and io writes to the descriptor that Commit closes, so they are
    // released in this order.
    output.reset();
    io.reset();
    return replacement.Commit();
}

}  // namespace vekwma
