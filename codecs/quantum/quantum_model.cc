// Starting state, rescaling and slot bases of Quantum's adaptive models.
#include "codecs/quantum/quantum_model.h"

#include <cstring>

void QuantumComputeBases(uint32_t positionBase[QUANTUM_POSITION_SLOTS],
                         uint32_t lengthBase[QUANTUM_LENGTH_SYMBOLS]) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < QUANTUM_POSITION_SLOTS; k++) {
        positionBase[k] = sum;
        sum += 1u << QUANTUM_POSITION_EXTRA[k];
    }
    sum = 0;
    for (uint32_t m = 0; m < QUANTUM_LENGTH_SYMBOLS; m++) {
        lengthBase[m] = sum;
        sum += 1u << QUANTUM_LENGTH_EXTRA[m];
    }
}

void QuantumModelInit(QuantumModel *model, uint32_t symbolCount) {
    std::memset(model, 0, sizeof *model);
    model->symbolCount = symbolCount;
    model->rescaleCountdown = QUANTUM_FIRST_REBUILD;
    for (uint32_t i = 0; i <= symbolCount; i++) {
        model->cum[i] = static_cast<uint16_t>(symbolCount - i);
        model->symbol[i] = static_cast<uint8_t>(i);
    }
}

void QuantumModelsInit(QuantumModel models[QUANTUM_MODEL_COUNT], uint32_t windowBits) {
    QuantumModelInit(&models[QUANTUM_MODEL_SELECTOR], QUANTUM_SELECTOR_SYMBOLS);
    for (int s = 0; s < 4; s++)
        QuantumModelInit(&models[QUANTUM_MODEL_LITERAL0 + s], QUANTUM_LITERAL_SYMBOLS);
    QuantumModelInit(&models[QUANTUM_MODEL_LENGTH], QUANTUM_LENGTH_SYMBOLS);
    QuantumModelInit(&models[QUANTUM_MODEL_POSITION], QuantumPositionSymbols(windowBits));
    QuantumModelInit(&models[QUANTUM_MODEL_POSITION3], QuantumPosition3Symbols(windowBits));
    QuantumModelInit(&models[QUANTUM_MODEL_POSITION4], QuantumPosition4Symbols(windowBits));
}

void QuantumModelRescale(QuantumModel *model) {
    const uint32_t n = model->symbolCount;
    uint16_t *cum = model->cum;
    if (--model->rescaleCountdown != 0) {
        // Halve in place, keeping every frequency at least 1.
        for (uint32_t i = n; i-- > 0;) {
            cum[i] = static_cast<uint16_t>(cum[i] / 2);
            if (cum[i] <= cum[i + 1]) cum[i] = static_cast<uint16_t>(cum[i + 1] + 1);
        }
        return;
    }
    model->rescaleCountdown = QUANTUM_RESCALES_PER_REBUILD;
    // Turn the cumulative values into halved frequencies (cum[i + 1] is still
    // cumulative when entry i is converted).
    for (uint32_t i = 0; i < n; i++) cum[i] = static_cast<uint16_t>((cum[i] - cum[i + 1] + 1) / 2);
    // Exchange sort by decreasing frequency. It is not stable; its exact
    // exchange order fixes the order of equal frequencies, which every later
    // symbol's coding depends on.
    for (uint32_t i = 0; i + 1 < n; i++) {
        for (uint32_t j = i + 1; j < n; j++) {
            if (cum[j] > cum[i]) {
                uint16_t f = cum[i];
                cum[i] = cum[j];
                cum[j] = f;
                uint8_t s = model->symbol[i];
                model->symbol[i] = model->symbol[j];
                model->symbol[j] = s;
            }
        }
    }
    for (uint32_t i = n; i-- > 0;) cum[i] = static_cast<uint16_t>(cum[i] + cum[i + 1]);
}
