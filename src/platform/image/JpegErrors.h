#pragma once
// Errors of the JPEG library turned into a return instead of the library's default, which ends the
// process: installed as a coder's error manager, an error keeps the library's message and jumps back
// to the caller's setjmp on `jump`. Warnings (damaged data the library repairs) are not printed.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vistrel {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};

    // `info` is a jpeg_compress_struct or a jpeg_decompress_struct.
    template <typename Coder>
    void install(Coder &info)
    {
        info.err = jpeg_std_error(&manager);
        manager.error_exit = failed;
        manager.emit_message = [](j_common_ptr, int) {};
    }

private:
    static void failed(j_common_ptr info)
    {
        auto *errors = reinterpret_cast<JpegErrors *>(info->err);
        info->err->format_message(info, errors->message);
        std::longjmp(errors->jump, 1);
    }
};

} // namespace vistrel
