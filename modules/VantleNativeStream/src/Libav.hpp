#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// The libavcodec, libavutil and libswscale functions the stream engine calls, by library.
#define VANTLE_LIBAVCODEC_FUNCTIONS(X)                                                                      \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2)             \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) \
    X(av_new_packet)
#define VANTLE_LIBAVUTIL_FUNCTIONS(X)                                                                 \
    X(av_buffer_create) X(av_buffer_ref) X(av_frame_alloc) X(av_frame_clone) X(av_frame_free)        \
    X(av_frame_unref) X(av_log_set_level) X(av_mallocz) X(av_opt_set_int) X(av_pix_fmt_desc_get)
#define VANTLE_LIBSWSCALE_FUNCTIONS(X) \
    X(sws_alloc_context) X(sws_freeContext) X(sws_getContext) X(sws_init_context) X(sws_scale) X(sws_scale_frame)

// The decoding libraries, opened on the first call (from any thread) and kept: the program does
// not load them, and the hundred libraries they bring, until a stream needs them. When they cannot
// be opened, `loaded` is false, `error` says why, `missing` names them and every function is null:
// the decoder then reports that it has no H.264 decoder, and nothing else is reached without a
// decoded frame. Play is refused before that (missingPictureLibraries()).
struct Libav {
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
#define VANTLE_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    VANTLE_LIBAVCODEC_FUNCTIONS(VANTLE_LIBAV_MEMBER)
    VANTLE_LIBAVUTIL_FUNCTIONS(VANTLE_LIBAV_MEMBER)
    VANTLE_LIBSWSCALE_FUNCTIONS(VANTLE_LIBAV_MEMBER)
#undef VANTLE_LIBAV_MEMBER
};

const Libav& libav();

}  // namespace vantle
