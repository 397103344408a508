#pragma once
// Errors of the JPEG library turned into a return instead of the library's default, which ends the
// process: installed as a coder's error manager, an error keeps the library's message and jumps back
// to the caller's setjmp on `jump`.
//
// A warning of the library says either that it goes on with what it read, the picture whole, or
// that it makes up what it could not read (zeros for data that ends early or is corrupt, a picture
// from an inconsistent progression). Only the second refuses the picture, jumping back as an error
// does, with the kind a reader gives for it: after the file's end, a file cut short (Truncated);
// else damage (Unreadable). The file's end itself is no refusal: a picture complete without its
// end-of-image marker is whole, and one that ends while rows are missing makes the library invent
// them, which the next warning tells (or, between the scans of a multi-scan file, the reader's
// check that every scan came).
//
// Bytes skipped before a marker are padding in the header, whatever their count. After a scan's
// data (before the next marker, a restart marker or the end marker) they are the data the decoder
// did not use: a few are the padding devices write, more are damage. The library decodes bits that
// are no code as zeros without a warning on its fast path, so data flooded with stuffed FF bytes
// loses its way, makes up blocks, and ends its scan with much of its data unread.
#include "platform/imagecore/DecodeLimits.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vistrel {

// The most bytes a scan's data may leave unused before the marker after it: the padding devices
// write (to align the data, a few to a few tens of bytes).
constexpr int kJpegMostPaddingBytes = 64;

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

    // What a warning of the library means for the picture.
    enum class Warning {
        Harmless,  // the library goes on with what it read
        FileEnded, // the data ran out: the end-of-image marker is made up, nothing else yet
        Damage,    // the library makes up data it could not read
    };

    static Warning meaning(const jpeg_decompress_struct &info)
    {
        switch (info.err->msg_code) {
        case JWRN_EXTRANEOUS_DATA: // bytes skipped before a marker, before any scan or after one
            return info.input_scan_number == 0 || info.err->msg_parm.i[0] <= kJpegMostPaddingBytes
                       ? Warning::Harmless
                       : Warning::Damage;
        case JWRN_ADOBE_XFORM:     // an unknown Adobe transform code: the colour taken as usual
        case JWRN_JFIF_MAJOR:      // an unknown JFIF revision
        case JWRN_NOT_SEQUENTIAL:  // Ss, Se, Ah, Al of a sequential scan, which it does not use
        case JWRN_BOGUS_ICC:       // a colour profile's markers damaged: only the profile is lost
            return Warning::Harmless;
        case JWRN_JPEG_EOF:
            return Warning::FileEnded;
        case JWRN_HIT_MARKER:        // a marker, or the file's end, inside the data: zeros for the rest
        case JWRN_HUFF_BAD_CODE:     // corrupt data: zeros for the rest of the segment
        case JWRN_MUST_RESYNC:       // a restart marker lost: a stretch of blocks left grey
        case JWRN_BOGUS_PROGRESSION: // refinements of coefficients never sent
        case JWRN_ARITH_BAD_CODE:    // corrupt arithmetic-coded data
        default:                     // and any other (too many rows asked: a fault of ours)
            return Warning::Damage;
        }
    }

    // Set once the file's data ran out (the library's premature-end warning): any damage or error
    // after it is the file's end, reported as Truncated.
    bool ended = false;

private:
    [[noreturn]] static void failed(j_common_ptr info)
    {
        JpegErrors &errors = of(info);
        if (info->err->msg_code == JERR_NO_BACKING_STORE) // beyond the memory the policy lets it have
            errors.kind = DecodeFailure::Kind::TooLarge;
        else if (errors.ended) // the library's error on the made-up end of a file cut short
            refuse(info, DecodeFailure::Kind::Truncated, kTruncatedReason);
        info->err->format_message(info, errors.message);
        std::longjmp(errors.jump, 1);
    }

    static void warned(j_common_ptr info, int level)
    {
        if (level >= 0 || !info->is_decompressor)
            return; // a trace message or an encoder's note
        switch (meaning(*reinterpret_cast<j_decompress_ptr>(info))) {
        case Warning::Harmless:
            return;
        case Warning::FileEnded:
            of(info).ended = true;
            return;
        case Warning::Damage:
            break;
        }
        if (of(info).ended)
            refuse(info, DecodeFailure::Kind::Truncated, kTruncatedReason);
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        char reason[sizeof message];
        std::snprintf(reason, sizeof reason, "the JPEG data is damaged (%s)", text);
        refuse(info, DecodeFailure::Kind::Unreadable, reason);
    }
};

} // namespace vistrel
