/*
 * Connects libavformat to a descriptor or a block of memory through custom I/O callbacks. For
 * input, OpenAsf wraps an InputBytes in an AVIOContext whose callbacks forward to Read and Seek,
 * then opens the demuxer on it. For output, NewOutputIo passes the bare descriptor as the opaque
 * value, and the callbacks write to it and seek in it. NewIo builds both kinds, and
 * IoContextDeleter releases them.
 */
#include "av_io.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vekwma {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

int ReadInput(void* opaque, uint8_t* buffer, int size) { return static_cast<InputBytes*>(opaque)->Read(buffer, size); }

int64_t SeekInput(void* opaque, int64_t offset, int whence)
{
    return static_cast<InputBytes*>(opaque)->Seek(offset, whence);
}

// The output descriptor travels in the opaque pointer's place.
int DescriptorOf(void* opaque) { return int(reinterpret_cast<intptr_t>(opaque)); }

// Repeats short and interrupted writes until the whole buffer is out, so the caller sees either
// size or an error. A write of 0 bytes counts as an error, which keeps the loop from spinning.
int WriteOutput(void* opaque, uint8_t* buffer, int size)
{
    const int descriptor = DescriptorOf(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(descriptor, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(EIO);
        done += int(n);
    }
    return done;
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence)
{
    const int descriptor = DescriptorOf(opaque);
    // A size query must not move the file position, so it is answered by fstat instead of a seek.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(descriptor, &st) == 0 ? int64_t(st.st_size) : AVERROR(EIO);
    }
    const off_t at = lseek(descriptor, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : int64_t(at);
}

IoContext NewIo(void* opaque, bool writable, int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),
                int64_t (*seek)(void*, int64_t, int))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, writable ? 1 : 0, opaque, read, write, seek);
    if (!io) {
        // The context takes over the buffer only when it has been created, so until then it must
        // be freed here.
        av_free(buffer);
        return nullptr;
    }
    return IoContext(io);
}

}  // namespace

void FormatInputDeleter::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

void IoContextDeleter::operator()(AVIOContext* io) const
{
    if (!io) return;
    if (io->write_flag) avio_flush(io);
    // libavformat may have replaced the buffer given to it, so the current one is freed through
    // the context. avio_context_free does not free it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

std::unique_ptr<InputBytes> InputBytes::OpenFile(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file tested is the one that will be read.
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    std::unique_ptr<InputBytes> bytes(new InputBytes());
    bytes->descriptor_ = descriptor;
    bytes->size_ = int64_t(st.st_size);
    return bytes;
}

std::unique_ptr<InputBytes> InputBytes::FromMemory(std::span<const uint8_t> memory)
{
    std::unique_ptr<InputBytes> bytes(new InputBytes());
    bytes->memory_ = memory;
    bytes->size_ = int64_t(memory.size());
    return bytes;
}

InputBytes::~InputBytes()
{
    if (descriptor_ >= 0) close(descriptor_);
}

// May return fewer bytes than asked: with 30 left, a request for 100 gives 30. The end is reported
// as AVERROR_EOF, not 0, as libavformat expects.
int InputBytes::Read(uint8_t* buffer, int size)
{
    if (size <= 0) return 0;
    if (position_ >= size_) return AVERROR_EOF;
    const int64_t wanted = std::min<int64_t>(size, size_ - position_);
    if (descriptor_ < 0) {
        std::memcpy(buffer, memory_.data() + position_, size_t(wanted));
        position_ += wanted;
        return int(wanted);
    }
    for (;;) {
        // pread leaves the descriptor's own offset alone, so position_ is the only read position.
        const ssize_t n = pread(descriptor_, buffer, size_t(wanted), off_t(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(EIO);
        // Reached when the file has shrunk since size_ was taken.
        if (n == 0) return AVERROR_EOF;
        position_ += n;
        return int(n);
    }
}

int64_t InputBytes::Seek(int64_t offset, int whence)
{
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size_;
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_; break;
    case SEEK_END: base = size_; break;
    default: return AVERROR(EINVAL);
    }
    // base is never negative, so only a positive offset can overflow. With 1000 bytes, SEEK_END
    // and -100 give 900, while SEEK_SET and -1 are refused. A position past the end is accepted,
    // and the next Read then reports the end.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    position_ = base + offset;
    return position_;
}

std::unique_ptr<AsfInput> OpenAsf(std::unique_ptr<InputBytes> bytes, std::string* error)
{
    if (!bytes) {
        *error = "The file cannot be opened for reading.";
        return nullptr;
    }
    auto input = std::make_unique<AsfInput>();
    input->bytes = std::move(bytes);
    // The callbacks keep this raw pointer, so the InputBytes must live as long as the context;
    // AsfInput owns both.
    input->io = NewIo(input->bytes.get(), false, &ReadInput, nullptr, &SeekInput);
    AVFormatContext* context = avformat_alloc_context();
    if (!input->io || !context) {
        avformat_free_context(context);
        *error = "Out of memory.";
        return nullptr;
    }
    context->pb = input->io.get();
    // Tells libavformat that pb belongs to the caller, so closing the format leaves it to
    // IoContextDeleter.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* asf = av_find_input_format("asf");
    const int result = avformat_open_input(&context, nullptr, asf, nullptr);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        *error = "The file is not a readable ASF file (" + AvErrorText(result) + ").";
        return nullptr;
    }
    input->format.reset(context);
    return input;
}

IoContext NewOutputIo(int descriptor)
{
    return NewIo(reinterpret_cast<void*>(intptr_t(descriptor)), true, nullptr, &WriteOutput, &SeekOutput);
}

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace vekwma
