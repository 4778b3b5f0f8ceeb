#include "vad_model_embed.hpp"

// The build converts the pinned Silero ONNX release and passes the result's path in
// QUILLORA_SILERO_VAD_GGML_PATH; the assembler copies the file into read-only data.
asm(R"(
    .section .rodata.quillora_silero_vad, "a", @progbits
    .balign 16
    .globl quillora_silero_vad_begin
    .hidden quillora_silero_vad_begin
    .type quillora_silero_vad_begin, @object
quillora_silero_vad_begin:
    .incbin ")" QUILLORA_SILERO_VAD_GGML_PATH R"("
    .globl quillora_silero_vad_end
    .hidden quillora_silero_vad_end
quillora_silero_vad_end:
    .previous
)");

extern "C" {
extern const std::byte quillora_silero_vad_begin[];
extern const std::byte quillora_silero_vad_end[];
}

namespace meeting_capture {

std::span<const std::byte> embedded_silero_vad_model() { return {quillora_silero_vad_begin, quillora_silero_vad_end}; }

}  // namespace meeting_capture
