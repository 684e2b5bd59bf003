#include "media.h"

namespace audiotest {

std::string Generated(const std::string& name, int rate, int channels, double seconds, const std::string& output)
{
    static const char* const kTones[] = {"sin(440*2*PI*t)",     "0.5*sin(660*2*PI*t)", "0.3*sin(550*2*PI*t)",
                                         "0.2*sin(110*2*PI*t)", "0.4*sin(880*2*PI*t)", "0.6*sin(330*2*PI*t)"};
    std::string expression;
    for (int i = 0; i < channels && i < 6; ++i)
        expression += std::string(i ? "|" : "") + kTones[i];
    std::string layout = channels == 6 ? ":c=5.1" : channels == 2 ? ":c=stereo" : ":c=mono";
    return Media(name, "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + expression +
                           ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + layout + "' " + output +
                           " -fflags +bitexact -flags:a +bitexact OUT");
}

}  // namespace audiotest
