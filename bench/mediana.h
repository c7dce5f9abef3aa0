// The timing rule of the benchmark programs: one warm-up, then the median.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

template <class F>
double mediana_segundos(int rodadas, F&& passo) {
    passo();  // warm-up
    std::vector<double> tempos;
    for (int i = 0; i < rodadas; ++i) {
        auto inicio = std::chrono::steady_clock::now();
        passo();
        tempos.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
    }
    std::sort(tempos.begin(), tempos.end());
    size_t meio = tempos.size() / 2;
    return tempos.size() % 2 ? tempos[meio] : (tempos[meio - 1] + tempos[meio]) / 2;
}

}  // namespace bench
