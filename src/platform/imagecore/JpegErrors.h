#pragma once
// Errors of the JPEG library turned into a return instead of the library's default, which ends the
// process: installed as a coder's error manager, an error keeps the library's message and jumps back
// to the caller's setjmp on `jump`. Warnings (damaged data the library repairs) are not printed,
// except the one that the data ended before the picture: a file cut short would decode with its
// missing rows grey, so that warning jumps back as an error does, with `truncated` set.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vistrel {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;

    // `info` is a jpeg_compress_struct or a jpeg_decompress_struct.
    template <typename Coder>
    void install(Coder &info)
    {
        info.err = jpeg_std_error(&manager);
        manager.error_exit = failed;
        manager.emit_message = warned;
    }

private:
    static void failed(j_common_ptr info)
    {
        auto *errors = reinterpret_cast<JpegErrors *>(info->err);
        info->err->format_message(info, errors->message);
        std::longjmp(errors->jump, 1);
    }

    static void warned(j_common_ptr info, int level)
    {
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
            reinterpret_cast<JpegErrors *>(info->err)->truncated = true;
            failed(info);
        }
    }
};

} // namespace vistrel
