/*
 * Sets up, rescales and frees a model's four parallel arrays; between those calls the header's
 * inline updates keep them in step, calling the halving once the total reaches MAX_TOTAL.
 */
#include "frequency_model.h"

#include "codec_results.h"
#include "module_memory.h"

namespace velm::codec {

int32_t initModel(FrequencyModel* model, int32_t n) {
    model->symbolCount = n;
    const uint32_t count = static_cast<uint32_t>(n);
    model->symbolToIndex = static_cast<int32_t*>(VELM_ALLOC(count, 4));
    if (!model->symbolToIndex) goto failed;
    model->indexToSymbol = static_cast<int32_t*>(VELM_ALLOC(count + 1, 4));
    if (!model->indexToSymbol) goto freeSymbolToIndex;
    model->freq = static_cast<uint32_t*>(VELM_ALLOC(count + 1, 4));
    if (!model->freq) goto freeIndexToSymbol;
    model->cumFreq = static_cast<uint32_t*>(VELM_ALLOC(count + 1, 4));
    if (!model->cumFreq) goto freeFreq;

    // Filled from the back, since each cumulative count sums the counts after it: n = 3 gives 3,
    // 2, 1, 0.
    model->cumFreq[n] = 0;
    for (int32_t i = n; i >= 1; --i) {
        model->symbolToIndex[i - 1] = i;
        model->indexToSymbol[i] = i - 1;
        model->freq[i] = 1;
        model->cumFreq[i - 1] = model->freq[i] + model->cumFreq[i];
    }
    model->freq[0] = 0;
    return FLT_SUCCESS;

// The labels fall through, so a failure frees just the arrays obtained before it.
freeFreq:
    VELM_FREE(model->freq);
freeIndexToSymbol:
    VELM_FREE(model->indexToSymbol);
freeSymbolToIndex:
    VELM_FREE(model->symbolToIndex);
failed:
    model->symbolCount = 0;
    return FLT_OUT_OF_MEMORY;
}

void halveModel(FrequencyModel* model) {
    uint32_t* const freq = model->freq;
    uint32_t* const cumFreq = model->cumFreq;
    uint32_t c = 0;
    // cumFreq[i] takes the sum before freq[i] joins it. Counts 5, 2, 1 become 3, 1, 1, still in
    // falling order, and the total 8 becomes 5.
    for (int32_t i = model->symbolCount; i >= 1; --i) {
        cumFreq[i] = c;
        freq[i] = (freq[i] + 1) >> 1;
        c += freq[i];
    }
    cumFreq[0] = c;
}

// The pointers dangle afterwards: initModel must run before the record is used again.
void releaseModel(FrequencyModel* model) {
    VELM_FREE(model->freq);
    VELM_FREE(model->indexToSymbol);
    VELM_FREE(model->symbolToIndex);
    VELM_FREE(model->cumFreq);
}

}  // namespace velm::codec
