// The arithmetic coder on symbol sequences from the input: what is encoded
// decodes to the same symbols, with the same registers after each.
#include "arith_decoder.h"
#include "arith_encoder.h"
#include "codec_state.h"
#include "fuzz_support.h"
#include "velm/kernel.h"

#include <cstdlib>
#include <vector>

using namespace velm::codec;
using namespace velm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct Step { int32_t model, symbol; uint32_t low, high; };
    std::vector<Step> steps;
    // Each byte pair: a model (mode context via encodeMode, or a run model)
    // and a symbol; repeated bytes make long skewed runs.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const bool run = data[i] & 1;
        const int32_t repeat = 1 + (data[i] >> 5);
        for (int32_t k = 0; k < repeat; ++k)
            steps.push_back({run ? 81 + ((data[i] >> 1) & 1) : -1, run ? data[i + 1] % 104 : data[i + 1] % 9, 0, 0});
    }
    const std::string path = writeInput(nullptr, 0, "coder");
    const std::u16string name = utf16(path);
    int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    CodecState* s = nullptr;
    if (createCodecState(&s, file, 8, 1 + uint32_t(size % 300)) != 1) std::abort();
    startEncoding(s);
    for (Step& st : steps) {
        if ((st.model < 0 ? encodeMode(s, st.symbol) : encodeSymbol(s, &s->models[st.model], st.symbol)) != 1) std::abort();
        st.low = s->low;
        st.high = s->high;
    }
    if (flushEncoder(s) != 1) std::abort();
    destroyCodecState(s);
    kernelClose(file);

    file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (createCodecState(&s, file, 8, 1 + uint32_t(size % 61)) != 1 || startDecoding(s) != 1) std::abort();
    for (const Step& st : steps) {
        int32_t symbol = -1;
        if ((st.model < 0 ? decodeMode(s, &symbol) : decodeSymbol(s, &s->models[st.model], &symbol)) != 1) std::abort();
        if (symbol != st.symbol || s->low != st.low || s->high != st.high) std::abort();
    }
    destroyCodecState(s);
    kernelClose(file);
    checkKernelClean();
    return 0;
}
