// vekaudio tags and vekaudio markers: the tag fields and the marker list of
// files as the library's tag object reads and writes them. Only the COM
// surface is used: the tag object by ProgID, its IAudioFileInformation3 and
// IAudioInfo vtables.
#include "tags.h"
#include "text.h"
#include "wma.h"

#include <VekRorizIzud3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekaudio {

namespace {

using Info = IAudioFileInformation3;

// The text fields in the order they are printed, with their members.
struct TextField {
    // Serves as the printed label, the JSON key and the name that --set matches in any case.
    const char* name;
    // Pointers to interface methods: calling one through an object goes through its vtable, so one
    // loop can handle all the fields.
    HRESULT (STDMETHODCALLTYPE Info::*get)(BSTR*);
    HRESULT (STDMETHODCALLTYPE Info::*put)(BSTR);
};
// Fields, ApplySet and ClearFields all walk this table, so a row added here can be printed, set
// and cleared without further code.
constexpr TextField kTextFields[] = {
    {"Title", &Info::get_Title, &Info::put_Title},
    {"Artist", &Info::get_Artist, &Info::put_Artist},
    {"Album", &Info::get_Album, &Info::put_Album},
    {"Comments", &Info::get_Comments, &Info::put_Comments},
    {"Copyright", &Info::get_Copyright, &Info::put_Copyright},
    {"Composer", &Info::get_Composer, &Info::put_Composer},
    {"URL", &Info::get_URL, &Info::put_URL},
    {"EncodedBy", &Info::get_EncodedBy, &Info::put_EncodedBy},
    {"Genre", &Info::get_Genre, &Info::put_Genre},
    {"OriginalArtist", &Info::get_OriginalArtist, &Info::put_OriginalArtist},
};
// Kept apart from the text fields because the accessors take a LONG, and because a --set value
// must then be a whole number.
struct NumberField {
    const char* name;
    HRESULT (STDMETHODCALLTYPE Info::*get)(LONG*);
    HRESULT (STDMETHODCALLTYPE Info::*put)(LONG);
};
constexpr NumberField kNumberFields[] = {
    {"Year", &Info::get_Year, &Info::put_Year},
    {"Track", &Info::get_Track, &Info::put_Track},
};

// Ten characters and the null fit the buffer: 0x80004005 prints with all eight digits, and smaller
// values are padded with zeros.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// The library's message for a failed call, on stderr; always 1.
int Fail(const std::string& file, const char* what, HRESULT hr)
{
    std::string message = "call failed";
    vekcom::ComPtr<IErrorInfo> info;
    // Fetching the error object clears it for the thread, so this must follow the failed call
    // directly. The default message stays when there is no object or its description is empty;
    // SysStringLen gives 0 for null.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)) && SysStringLen(text)) message = Utf8(text);
        SysFreeString(text);
    }
    std::fprintf(stderr, "vekaudio: %s: %s: %s (%s)\n", file.c_str(), what, message.c_str(), Hex(uint32_t(hr)).c_str());
    return 1;
}

// For calls that succeeded as COM calls but answered VARIANT_FALSE: there is no error code to
// show. Returns 1 like Fail, so that callers can return the result directly.
int Refused(const std::string& file, const char* what)
{
    std::fprintf(stderr, "vekaudio: %s: %s\n", file.c_str(), what);
    return 1;
}

void PrintJson(const nlohmann::json& object)
{
    // Indent -1 keeps the object on one line. File names may hold bytes that are not UTF-8, on
    // which dump would throw by default; the replace handler writes U+FFFD for them instead.
    std::printf("%s\n", object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// The tag object, with WMA enabled when one of files is a WMA file.
vekcom::ComPtr<Info> CreateTagObject(const std::vector<std::string>& files)
{
    // Returns null only after the reason has been printed, so callers just return 1.
    CLSID clsid{};
    vekcom::ComPtr<Info> tags;
    HRESULT hr = CLSIDFromProgID(u"VekRorizIzud3.AudioFileInformation3", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFileInformation3, tags.PutVoid());
    if (FAILED(hr) || !tags) {
        // A creation that reports success but gives no object is shown as E_POINTER, since hr
        // itself would print as a success code.
        Fail("vekaudio", "creating the tag object", FAILED(hr) ? hr : E_POINTER);
        return nullptr;
    }
    // Done before anything is read, since this one object then serves the whole list of files.
    if (std::any_of(files.begin(), files.end(), [](const std::string& f) { return NamesWma(f); }))
        EnableWma(tags.Get());
    return tags;
}

// GetAudioInformation: S_OK and true, or the reason on stderr.
int ReadInto(Info* tags, const std::string& file)
{
    // Loads the file's fields into the object, where Fields, Description and Markers then find
    // them. The answer has two levels: a failed HRESULT carries a library message, while a false
    // result gets a fixed one. 0 means success, so callers can write "if (int rc = ...) return
    // rc".
    Text name(file);
    VARIANT_BOOL result = VARIANT_FALSE;
    const HRESULT hr = tags->GetAudioInformation(name.Get(), &result);
    if (FAILED(hr)) return Fail(file, "reading the tags", hr);
    if (!result) return Refused(file, "the file could not be read");
    return 0;
}

// Only the name is passed, so what gets written is what the object holds at this moment. Call
// ReadInto for the same file first, so that fields the user did not mention keep their values.
int WriteFrom(Info* tags, const std::string& file)
{
    Text name(file);
    VARIANT_BOOL result = VARIANT_FALSE;
    const HRESULT hr = tags->SetAudioInformation(name.Get(), &result);
    if (FAILED(hr)) return Fail(file, "writing the tags", hr);
    if (!result) return Refused(file, "the tags could not be written (no tag format of this kind, or a write failed)");
    return 0;
}

// A count arrives either as a 64-bit or as a 32-bit integer. The type must be looked at first,
// because the two are different members of the union.
int64_t QuantityOf(const VARIANT& value) { return value.vt == VT_I8 ? int64_t(value.llVal) : int64_t(value.lVal); }

nlohmann::json Description(Info* tags)
{
    nlohmann::json d = nlohmann::json::object();
    vekcom::ComPtr<IAudioInfo> info;
    // Without stream information the result is an empty object rather than an error, so the tags
    // are still printed.
    if (FAILED(tags->get_AudioInfo(info.Put())) || !info) return d;
    BSTR format = nullptr;
    // The key exists only when the getter succeeded, which is why PrintTagsText asks for it with
    // contains().
    if (SUCCEEDED(info->get_FormatString(&format))) d["formatString"] = Utf8(format);
    SysFreeString(format);
    LONG rate = 0, channels = 0, bitrate = 0, tag = 0;
    info->get_SampleRate(&rate);
    info->get_Channels(&channels);
    info->get_Bitrate(&bitrate);
    info->get_FormatTag(&tag);
    VARIANT duration, samples;
    // A VARIANT on the stack starts with arbitrary contents, so its type is set before a getter
    // receives it.
    VariantInit(&duration);
    VariantInit(&samples);
    info->get_Duration(&duration);
    info->get_Samples(&samples);
    d["sampleRate"] = rate;
    d["channels"] = channels;
    d["bitrate"] = bitrate;
    d["formatTag"] = tag;
    d["durationMs"] = QuantityOf(duration);
    d["samples"] = QuantityOf(samples);
    return d;
}

nlohmann::json Fields(Info* tags)
{
    nlohmann::json fields = nlohmann::json::object();
    for (const TextField& field : kTextFields) {
        // Fresh for each field: the pointer is freed at the end of every pass, and one carried
        // over could be freed twice.
        BSTR value = nullptr;
        (tags->*field.get)(&value);
        fields[field.name] = Utf8(value);
        SysFreeString(value);
    }
    for (const NumberField& field : kNumberFields) {
        LONG value = 0;
        (tags->*field.get)(&value);
        fields[field.name] = value;
    }
    return fields;
}

void PrintTagsText(const std::string& file, const nlohmann::json& fields, const nlohmann::json& description)
{
    std::printf("%s\n", file.c_str());
    if (description.contains("formatString"))
        std::printf("  %-15s %s\n", "format:", description["formatString"].get<std::string>().c_str());
    // The default json object keeps its keys sorted, so the lines come out by name, Album first
    // and Year last, whatever the order of the tables.
    for (const auto& [name, value] : fields.items()) {
        // get() gives a string without quotes, where dump() would add them; numbers go through
        // dump().
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        std::printf("  %-15s %s\n", (name + ":").c_str(), text.c_str());
    }
}

// NAME=VALUE of --set; the name as the property spells it (any case).
bool ApplySet(Info* tags, std::string_view assignment)
{
    // Split at the first equals sign, so a value may hold more of them: "Comments=a=b" sets
    // Comments to "a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    // The lengths are compared first, so the loop can index both names, and a mere prefix such as
    // "Art" does not match Artist.
    auto same = [&](const char* candidate) {
        const std::string_view other(candidate);
        if (other.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::tolower(uint8_t(name[i])) != std::tolower(uint8_t(other[i]))) return false;
        return true;
    };
    for (const TextField& field : kTextFields) {
        if (!same(field.name)) continue;
        // An empty value is accepted here and passed on as empty text; for a number field it is
        // refused.
        Text text(value);
        return SUCCEEDED((tags->*field.put)(text.Get()));
    }
    for (const NumberField& field : kNumberFields) {
        if (!same(field.name)) continue;
        char* end = nullptr;
        const std::string digits(value);
        const long number = std::strtol(digits.c_str(), &end, 10);
        // The whole value must be used up: "12a" stops at the "a" and is refused. The test for
        // empty is needed because strtol leaves end at the null there too, which would pass as 0.
        if (digits.empty() || *end != '\0') return false;
        return SUCCEEDED((tags->*field.put)(LONG(number)));
    }
    // An unknown name, a missing equals sign, a bad number and a refused put all give false, and
    // RunTags prints one message for them.
    return false;
}

// Changes only the object; the file is touched when WriteFrom runs. Numbers are cleared to 0, and
// results are not checked.
void ClearFields(Info* tags)
{
    Text empty("");
    for (const TextField& field : kTextFields)
        (tags->*field.put)(empty.Get());
    for (const NumberField& field : kNumberFields)
        (tags->*field.put)(0);
}

nlohmann::json Markers(Info* tags)
{
    nlohmann::json list = nlohmann::json::array();
    LONG count = 0;
    tags->get_MarkerCount(&count);
    for (LONG i = 1; i <= count; ++i) {
        // Markers are numbered from 1. This selects the one the four getters below refer to, so it
        // must come before them in each pass.
        tags->put_MarkerNum(i);
        LONG position = 0, length = 0;
        BSTR label = nullptr, note = nullptr;
        tags->get_MarkerPosition(&position);
        tags->get_MarkerLength(&length);
        tags->get_MarkerLabel(&label);
        tags->get_MarkerNote(&note);
        // Positions are unsigned 32-bit byte offsets.
        list.push_back({{"number", i},
                        {"position", uint32_t(position)},
                        {"length", length},
                        {"label", Utf8(label)},
                        {"note", Utf8(note)}});
        SysFreeString(label);
        SysFreeString(note);
    }
    return list;
}

// POS[:LENGTH]:LABEL[:NOTE]: a second field of digits followed by a label is
// the length.
struct NewMarker {
    // A length of 0 is what a marker gets when the spec names none.
    long position = 0, length = 0;
    std::string label, note;
};
// "1000:500:Intro:a:b" gives position 1000, length 500, label "Intro" and note "a:b"; "1000:Intro"
// gives length 0. Returns nothing when there is no label part or the position is not made of
// digits.
std::optional<NewMarker> ParseMarker(std::string_view spec)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = spec.find(':', start);
        parts.emplace_back(spec.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    auto number = [](const std::string& text, long& out) {
        // Checked by hand because strtol would also take leading spaces and a sign; "-5:x" is
        // refused this way.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::strtol(text.c_str(), nullptr, 10);
        return true;
    };
    NewMarker marker;
    if (parts.size() < 2 || !number(parts[0], marker.position)) return std::nullopt;
    size_t next = 1;
    // Three parts are required so that a label remains: in "1000:500" the label is "500". A label
    // of digits with a note needs its length spelled out, as in "1000:0:5:note".
    if (parts.size() >= 3 && number(parts[1], marker.length)) next = 2;
    // Moves next on to the first part of the note, if there is one.
    marker.label = parts[next++];
    // A note may hold colons of its own.
    for (size_t i = next; i < parts.size(); ++i)
        marker.note += (i > next ? ":" : "") + parts[i];
    return marker;
}

}  // namespace

// Reads the options, then either changes one file or prints each of the files. Changes are made in
// the tag object and reach the file in a single write at the end.
int RunTags(const std::vector<std::string>& args)
{
    bool json = false, clear = false;
    std::optional<int> id3;
    std::vector<std::string> files, sets;
    // Options and files may be mixed in any order. An option without its value, or --id3 with
    // something other than 1 or 2, falls through to the unknown option message. A name with a
    // single dash counts as a file.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json")
            json = true;
        else if (arg == "--clear")
            clear = true;
        else if (arg == "--set" && i + 1 < args.size())
            sets.push_back(args[++i]);
        else if (arg == "--id3" && i + 1 < args.size() && (args[i + 1] == "1" || args[i + 1] == "2"))
            id3 = std::stoi(args[++i]);
        else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "vekaudio: unknown option '%s'\n", arg.c_str());
            return 2;
        } else
            files.push_back(arg);
    }
    // --id3 alone is not a change: the tags are then printed, with that version selected, and
    // several files are allowed.
    const bool writing = clear || !sets.empty();
    if (files.empty() || (writing && files.size() != 1)) {
        std::fputs("usage: vekaudio tags FILE... [--json]\n"
                   "       vekaudio tags FILE [--id3 1|2] [--clear] [--set NAME=VALUE]...\n",
                   stderr);
        return 2;
    }
    vekcom::ComPtr<Info> tags = CreateTagObject(files);
    if (!tags) return 1;
    // MP3 files read and write the ID3 version asked for; ID3v2 by default.
    tags->put_mp3TagInfoVersion(SHORT(id3.value_or(2)));
    if (writing) {
        const std::string& file = files[0];
        if (int rc = ReadInto(tags.Get(), file)) return rc;
        if (clear) ClearFields(tags.Get());
        // Applied after --clear, so the two together replace the whole set of fields. When a name
        // is given twice the later value stands.
        for (const std::string& set : sets) {
            if (!ApplySet(tags.Get(), set)) {
                std::fprintf(stderr, "vekaudio: --set %s: not a tag field with a value of its type\n", set.c_str());
                // Leaves before WriteFrom, so one bad --set keeps the file as it was, even if
                // earlier ones were applied to the object.
                return 2;
            }
        }
        return WriteFrom(tags.Get(), file);
    }
    int failed = 0;
    for (const std::string& file : files) {
        // The reason is already on stderr. The remaining files are still handled, and the failure
        // shows in the exit status.
        if (ReadInto(tags.Get(), file)) {
            ++failed;
            continue;
        }
        // Both are taken before the next pass, because the same object is used for reading the
        // next file.
        const nlohmann::json fields = Fields(tags.Get()), description = Description(tags.Get());
        if (json)
            PrintJson({{"file", file}, {"tags", fields}, {"stream", description}});
        else
            PrintTagsText(file, fields, description);
        // Keeps the output in step with the messages on stderr, which is unbuffered, when both go
        // to the same place.
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}

// Collects all changes first and applies them in a fixed order, clear, delete, add, whatever their
// order on the command line. The list is printed at the end in either case, after a change as the
// object then holds it.
int RunMarkers(const std::vector<std::string>& args)
{
    bool json = false, clear = false;
    std::vector<std::string> files, adds;
    std::vector<long> deletes;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json")
            json = true;
        else if (arg == "--clear")
            clear = true;
        else if (arg == "--add" && i + 1 < args.size())
            adds.push_back(args[++i]);
        else if (arg == "--delete" && i + 1 < args.size()) {
            char* end = nullptr;
            const long n = std::strtol(args[i + 1].c_str(), &end, 10);
            // An empty argument leaves end at the null but gives 0, so the test for n < 1 refuses
            // it as well.
            if (*end != '\0' || n < 1) {
                std::fprintf(stderr, "vekaudio: --delete %s: not a marker number\n", args[i + 1].c_str());
                return 2;
            }
            deletes.push_back(n);
            ++i;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "vekaudio: unknown option '%s'\n", arg.c_str());
            return 2;
        } else
            files.push_back(arg);
    }
    if (files.size() != 1) {
        std::fputs(
            "usage: vekaudio markers FILE [--json] [--clear] [--delete N]... [--add POS[:LENGTH]:LABEL[:NOTE]]...\n",
            stderr);
        return 2;
    }
    const std::string& file = files[0];
    vekcom::ComPtr<Info> tags = CreateTagObject(files);
    if (!tags) return 1;
    if (int rc = ReadInto(tags.Get(), file)) return rc;
    const bool writing = clear || !adds.empty() || !deletes.empty();
    if (writing) {
        LONG count = 0;
        tags->get_MarkerCount(&count);
        // Counts down to 0, so a --delete given together with --clear is always out of range and
        // ends the command with nothing written.
        if (clear) {
            for (; count > 0; --count)
                tags->DeleteMarker();
        }
        // Deletions by the numbers as listed before any change: the highest first.
        std::sort(deletes.rbegin(), deletes.rend());
        // Removing a marker moves the later ones down. With 2 and 5 to delete, taking 2 first
        // would turn marker 5 into 4; taking 5 first leaves 2 where it was.
        for (long n : deletes) {
            // As the numbers descend, the first is the largest: if it passes, so do the others,
            // and a number too high is found before anything is deleted by number.
            if (n > count) {
                std::fprintf(stderr, "vekaudio: --delete %ld: the file has %ld markers\n", n, long(count));
                return 2;
            }
            tags->put_MarkerNum(LONG(n));
            tags->DeleteMarker();
        }
        // Added last, so new markers cannot shift the numbers that --delete refers to.
        for (const std::string& spec : adds) {
            const std::optional<NewMarker> marker = ParseMarker(spec);
            if (!marker) {
                std::fprintf(stderr, "vekaudio: --add %s: expected POS[:LENGTH]:LABEL[:NOTE]\n", spec.c_str());
                // Like the other early returns in this block, this comes before WriteFrom, so the
                // file keeps its old markers.
                return 2;
            }
            Text label(marker->label), note(marker->note);
            // A position above 2147483647 turns negative in the LONG, and Markers turns it back:
            // 3000000000 is passed as -1294967296 and listed as 3000000000.
            HRESULT hr = tags->InsertMarker(LONG(marker->position), LONG(marker->length), label.Get(), note.Get());
            if (FAILED(hr)) return Fail(file, "adding a marker", hr);
        }
        if (int rc = WriteFrom(tags.Get(), file)) return rc;
    }
    const nlohmann::json markers = Markers(tags.Get());
    if (json) {
        PrintJson({{"file", file}, {"markers", markers}});
    } else {
        std::printf("%s: %zu markers\n", file.c_str(), markers.size());
        for (const auto& m : markers)
            std::printf("  %3ld  position %10" PRIu32 "  length %8ld  %s%s%s\n", long(m["number"].get<LONG>()),
                        m["position"].get<uint32_t>(), long(m["length"].get<LONG>()),
                        m["label"].get<std::string>().c_str(), m["note"].get<std::string>().empty() ? "" : "  — ",
                        m["note"].get<std::string>().c_str());
    }
    return 0;
}

}  // namespace vekaudio
