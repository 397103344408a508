#pragma once
// Errors of the JPEG library turned into a return instead of the library's default, which ends the
// process: installed as a coder's error manager, an error keeps the library's message and jumps back
// to the caller's setjmp on `jump`.
//
// A warning of the library is damaged data it would paper over (grey rows for data that ends early
// or is corrupt, a picture from an inconsistent progression), so a warning jumps back as an error
// does, with the kind a reader gives for it: the data ending before the picture is a file cut
// short (Truncated), any other damage Unreadable. Only the harmless ones are let through: an
// unknown JFIF revision or Adobe transform code, and bytes of padding before the end-of-image
// marker, which follow a picture already decoded whole.
#include "platform/imagecore/DecodeLimits.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vistrel {

struct JpegErrors {
    jpeg_error_mgr manager; // first: the library's pointer to it is this object's
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64] = {}; // the library's message, or a reason around it
    // The kind of failure jumped back from (Unreadable for the library's own errors).
    DecodeFailure::Kind kind = DecodeFailure::Kind::Unreadable;

    // `info` is a jpeg_compress_struct or a jpeg_decompress_struct.
    template <typename Coder>
    void install(Coder &info)
    {
        info.err = jpeg_std_error(&manager);
        manager.error_exit = failed;
        manager.emit_message = warned;
    }

    static JpegErrors &of(j_common_ptr info) { return *reinterpret_cast<JpegErrors *>(info->err); }

    // Jumps back with `kind` and `reason` (kept as the message) instead of the library's error.
    // Nothing with a destructor may be alive in the caller's frames up to the setjmp.
    [[noreturn]] static void refuse(j_common_ptr info, DecodeFailure::Kind kind, const char *reason)
    {
        JpegErrors &errors = of(info);
        errors.kind = kind;
        std::snprintf(errors.message, sizeof errors.message, "%s", reason);
        std::longjmp(errors.jump, 1);
    }

    // Whether the warning the library gives now leaves the picture whole.
    static bool harmless(j_common_ptr info)
    {
        const jpeg_error_mgr &err = *info->err;
        switch (err.msg_code) {
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
            return true;
        case JWRN_EXTRANEOUS_DATA: // parameters: the bytes, the marker
            return err.msg_parm.i[1] == JPEG_EOI;
        default:
            return false;
        }
    }

private:
    [[noreturn]] static void failed(j_common_ptr info)
    {
        JpegErrors &errors = of(info);
        info->err->format_message(info, errors.message);
        if (info->err->msg_code == JERR_NO_BACKING_STORE) // beyond the memory the policy lets it have
            errors.kind = DecodeFailure::Kind::TooLarge;
        std::longjmp(errors.jump, 1);
    }

    static void warned(j_common_ptr info, int level)
    {
        if (level >= 0 || !info->is_decompressor || harmless(info))
            return; // a trace message, an encoder's note, or nothing lost
        if (info->err->msg_code == JWRN_JPEG_EOF)
            refuse(info, DecodeFailure::Kind::Truncated, kTruncatedReason);
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        char reason[sizeof message];
        std::snprintf(reason, sizeof reason, "the JPEG data is damaged (%s)", text);
        refuse(info, DecodeFailure::Kind::Unreadable, reason);
    }
};

} // namespace vistrel
