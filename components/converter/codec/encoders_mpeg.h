// Factories of the MPEG audio encoders: layer III through lame, layer II
// through twolame, and the info frame written into a finished MP3 file.
//
// Both encoders take 16-bit signed interleaved PCM at the settings' rate and
// channel count (InputFormat()) and never resample: a rate the encoder cannot
// code is refused. Every combination is checked when the encoder is created
// (against the MPEG bitrate tables and then by the library's own parameter
// check), so an encoder that exists always encodes. Encode may get any byte
// count; a partial input frame is kept for the next call and dropped at the
// end of a stream (it is not audio). Drain emits what the library still
// holds and ends the stream; the next Encode starts a new one.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vek::codec {

// Channel mode of an MPEG stream, numbered as in the frame header.
// Auto lets the encoder choose (joint stereo for two channels in lame,
// stereo in twolame). A one-channel input is always coded mono.
// Mono with a two-channel input codes the downmix (the output record then
// has one channel).
enum class MpegChannelMode : int32_t { Auto = -1, Stereo = 0, JointStereo = 1, DualChannel = 2, Mono = 3 };

// ---------------------------------------------------------------- layer III

// How lame spends bits (IAudioFormatMP3.VbrCodingMethod).
enum class Mp3CodingMethod : int32_t {
    Cbr = 0,     // constant bitrate `bitrate`
    Abr = 1,     // average bitrate `abrBitrate` (lame's vbr_abr)
    VbrOld = 2,  // quality-driven VBR, the older search (lame's vbr_rh)
    VbrNew = 3,  // quality-driven VBR, the newer search (lame's vbr_mtrh)
};

// What the absolute threshold of hearing does in lame's psychoacoustics
// (IAudioFormatMP3.ATHControlMode).
enum class Mp3AthMode : int32_t {
    Normal = 0,     // lame's default use of the threshold
    Only = 1,       // masking by the threshold alone (lame_set_ATHonly)
    ShortOnly = 2,  // the threshold for short blocks only (lame_set_ATHshort)
    Off = 3,        // no threshold (lame_set_noATH)
};

// The settings of the layer III encoder; each field names the IAudioFormatMP3
// property it carries and the lame setting it maps to. 0 (or -1 where said)
// means "lame's own choice" and sets nothing.
struct Mp3Settings {
    uint32_t sampleRate = 44100;  // SampleRate: 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000
                                  //   (lame_set_in_samplerate = lame_set_out_samplerate)
    uint16_t channels = 2;        // Channels: 1 or 2 input channels (lame_set_num_channels)
    int32_t bitrate = 128;        // Bitrate, kbit/s: the CBR rate (lame_set_brate), which must be a
                                  //   bitrate of the rate's MPEG version; in ABR and VBR the minimum
                                  //   (lame_set_VBR_min_bitrate_kbps; 0 = lame's)
    Mp3CodingMethod codingMethod = Mp3CodingMethod::Cbr;  // VbrCodingMethod (lame_set_VBR)
    int32_t vbrBitrate = 0;                               // VbrBitrate, kbit/s: maximum in ABR and VBR
                                                          //   (lame_set_VBR_max_bitrate_kbps; 0 = lame's)
    int32_t vbrQuality = 4;                               // VbrQuality: 0 (best) to 9, VBR only (lame_set_VBR_q)
    int32_t abrBitrate = 0;                               // AbrBitrate, kbit/s: the ABR target, required in ABR
                                                          //   (lame_set_VBR_mean_bitrate_kbps)
    // Preset: one of lame's presets (lame_set_preset): 410-500 in steps of 10
    // for V9..V0, 1000-1007 for its named presets (r3mix, standard, extreme,
    // insane, standard fast, extreme fast, medium, medium fast); 0 = none.
    // AltPreset: lame's ABR preset at that many kbit/s, 8-320; 0 = none.
    // A preset decides the coding method, bitrates and VBR quality (those
    // fields and StrictlyEnforceMinBitrate are then not used); at most one
    // of the two may be set.
    int32_t preset = 0;
    int32_t altPreset = 0;
    MpegChannelMode channelMode = MpegChannelMode::Auto;  // TypeStereo (lame_set_mode)
    int32_t encoderQuality = -1;  // EncoderQuality: 0 (best, slowest) to 9; -1 = lame's (lame_set_quality)
    bool writeVbrHeader = true;   // WritingVBRHeader: reserve the info frame (lame_set_bWriteVbrTag)
    bool bitReservoir = true;     // BitReservoir (lame_set_disable_reservoir(!value))
    // BlockTypeControl: let the two channels use different block types
    // (lame_set_allow_diff_short(1)); false leaves lame's choice (coupled in
    // joint stereo, independent in stereo).
    bool blockTypeControl = false;
    bool shortBlocks = true;        // ShortBlocks: false codes long blocks only (lame_set_no_short_blocks(1)),
                                    //   which overrides BlockTypeControl
    int32_t emphasis = 0;           // Emphasis: 0 none, 1 50/15 us, 3 CCITT J.17 (lame_set_emphasis)
    bool strictIso = false;         // StrictISOCompliance (lame_set_strict_ISO)
    bool strictMinBitrate = false;  // StrictlyEnforceMinBitrate: the VBR minimum holds in silence too
                                    //   (lame_set_VBR_hard_min)
    Mp3AthMode athMode = Mp3AthMode::Normal;  // ATHControlMode
    // LowPassFrequency / HighPassFrequency, Hz (lame_set_lowpassfreq /
    // lame_set_highpassfreq): 0 = lame's, -1 = no filter, else up to half the
    // rate. LowPassWidth / HighPassWidth, Hz (lame_set_lowpasswidth /
    // lame_set_highpasswidth): 0 = lame's.
    int32_t lowPassFrequency = 0;
    int32_t highPassFrequency = 0;
    int32_t lowPassWidth = 0;
    int32_t highPassWidth = 0;
    bool errorProtection = false;  // ErrorProtection: a CRC in every frame (lame_set_error_protection)
};

// The settings of SetFormatMP3(rate, bitrate, channels): CBR with lame's
// defaults and the info frame.
Mp3Settings Mp3CbrSettings(uint32_t rate, int32_t bitrate, uint16_t channels);

// The layer III encoder. Its record is tag 0x0055 with the 12-byte layer III
// extra data (id 1, flags 2, block size, 1 frame per block, codec delay
// 1393); the bitrate in it is the CBR rate, else lame's nominal rate for the
// settings (the ABR target; for VBR an estimate, as the true average is
// known only at the end, and the info frame carries the true totals).
//
// What lame cannot honour: at bitrates whose frame is smaller than the info
// frame (8 kbit/s at 8000 Hz, for instance) lame reserves no info frame even
// when asked; InfoFrame() then stays empty and WriteInfoFrame does nothing.
class Mp3Encoder : public Encoder {
public:
    // The finished info frame ("Xing" for ABR/VBR, "Info" for CBR, with the
    // frame and byte counts, the seek table and the encoder delay/padding
    // extension) of the stream the last Drain ended; empty before that or
    // when the stream has no info frame.
    virtual std::span<const uint8_t> InfoFrame() const = 0;
    // Writes InfoFrame() over the frame reserved at the start of the closed
    // file `fileName`. Succeeds without touching the file when the stream has
    // no info frame (not asked for, or not reservable); fails when the stream
    // has not been drained yet, and in the cases of WriteMp3InfoFrame.
    virtual Status WriteInfoFrame(const std::string& fileName) const = 0;
};

// A layer III encoder, or null with the reason in *error (error may be null).
std::unique_ptr<Mp3Encoder> CreateMp3Encoder(const Mp3Settings& settings, std::string* error);

// Overwrites the frame reserved at the start of the MPEG stream in the file
// `fileName` (narrow name) with `infoFrame`. The stream is found at the start
// of the file, behind an ID3v2 tag, or in the "data" chunk of a RIFF WAVE
// file. The reserved frame must be a layer III frame of the same MPEG version,
// rate and channel mode whose length is exactly infoFrame.size(), holding
// lame's empty placeholder or an earlier info frame; otherwise the call fails
// with the reason and the file is left as it was.
Status WriteMp3InfoFrame(const std::string& fileName, std::span<const uint8_t> infoFrame);

// ---------------------------------------------------------------- layer II

// The settings of the layer II encoder (SetFormatMP2: rate, bitrate, channels).
struct Mp2Settings {
    uint32_t sampleRate = 44100;  // MPEG-1: 32000, 44100, 48000; MPEG-2: 16000, 22050, 24000
    int32_t bitrate = 128;        // kbit/s. MPEG-1: 32-384 of the layer II table, where two-channel
                                  //   modes exclude 32, 48, 56 and 80 and mono excludes 224-384;
                                  //   MPEG-2: 8-160 of its table
    uint16_t channels = 2;        // 1 or 2 input channels
    MpegChannelMode channelMode = MpegChannelMode::Auto;
};

// A layer II encoder (twolame), or null with the reason. A decoder gives
// the input back 481 samples late (the filter banks), so Drain codes that
// much silence after a stream's input: the stream then holds all of it.
// Its record is tag
// 0x0050 with the 22-byte MPEG-1 extra data: head layer 2, head bitrate in
// bit/s, head mode (1 stereo, 2 joint stereo, 4 dual channel, 8 mono), mode
// extension 1, emphasis 1 (none), flags 0, time stamps 0.
std::unique_ptr<Encoder> CreateMp2Encoder(const Mp2Settings& settings, std::string* error);

// ---------------------------------------------------------------- description

// The description of an MPEG output record in the library's format-string
// style, e.g. "MPEG 1.0 layer-3: 44100 Hz,  Stereo, 128.00 kbps; " (the
// labels of MpegLayer3Name by the MPEG version of the rate,
// "MPEG layer-1,2: " for layers I and II).
std::string DescribeMpegOutput(const WaveFormat& format);

}  // namespace vek::codec
