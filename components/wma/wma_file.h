// WmaFile: the WMA file component. It opens an ASF file's audio stream for
// reading (ReadBlock hands out self-describing 16-bit PCM arrays, SeekStream
// moves sample-exactly) or creates one and encodes PCM blocks into WMA v2 in
// the profile chosen with SetWmaFormat (by default 128 kbit/s, 44100 Hz,
// stereo).
//
// Positions and sizes are stored-stream bytes of a constant-bitrate model
// (see stream_facts.h): ReadBlock(size) hands out the frames that size bytes
// stand for, and SeekStream(position) goes to the frame that byte stands for.
#pragma once

#include "wma_reader.h"
#include "wma_writer.h"

#include <VekWma.h>
#include <vekcom/object.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vekwma {

class WmaFile final : public vekcom::ComObject<WmaFile, IWmaFile, vekcom::SupportErrorInfo<IWmaFile>> {
public:
    WmaFile() = default;
    ~WmaFile() override;

    HRESULT STDMETHODCALLTYPE OpenForReading(BSTR Path) override;
    HRESULT STDMETHODCALLTYPE CreateForWriting(BSTR Path) override;
    HRESULT STDMETHODCALLTYPE CloseStream() override;
    HRESULT STDMETHODCALLTYPE WriteBlock(SAFEARRAY* Block) override;
    HRESULT STDMETHODCALLTYPE ReadBlock(LONG Size, SAFEARRAY** Block) override;
    HRESULT STDMETHODCALLTYPE SeekStream(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) override;
    HRESULT STDMETHODCALLTYPE GetOutputInfo(IWmaStreamInfo** Info) override;
    HRESULT STDMETHODCALLTYPE SetWmaFormat(IDispatch* Format) override;
    HRESULT STDMETHODCALLTYPE SetRangeMode(LONG Mode) override;
    HRESULT STDMETHODCALLTYPE SetParam(BSTR Name, VARIANT Value) override;

private:
    HRESULT Close();
    StreamFacts CurrentFacts() const;
    HRESULT WritePcm(const PcmLayout& layout, std::span<const uint8_t> audio);

    std::unique_ptr<WmaReader> reader_;
    std::unique_ptr<WmaWriter> writer_;
    std::string writtenPath_;
    int64_t position_ = 0;  // stored bytes, while reading
    Profile profile_;
    int32_t rangeMode_ = 2;
    // Parameters handed on by the host, by name, as 32-bit values.
    std::map<std::u16string, int32_t> params_;
    // Bytes of a frame cut by the end of the last block, in its layout.
    std::vector<uint8_t> carry_;
    PcmLayout carryLayout_;
};

}  // namespace vekwma
