#pragma once

// A small in-place radix-2 FFT for measurements in the tests (no JUCE).

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace merw::test
{

// Forward transform, X[k] = sum x[n] e^(-2 pi i k n / N); the size must be a power of two.
inline void fft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * 3.14159265358979323846 / (double) length;
        for (size_t k = 0; k < length / 2; ++k)
        {
            const std::complex<double> w = std::polar (1.0, angle * (double) k);
            for (size_t start = 0; start < n; start += length)
            {
                const auto a = x[start + k];
                const auto c = x[start + k + length / 2];
                // Written out: std::complex's operator* guards against infinities and is slow.
                const std::complex<double> b (c.real() * w.real() - c.imag() * w.imag(),
                                              c.real() * w.imag() + c.imag() * w.real());
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
            }
        }
    }
}

// Transform of a real signal, zero-padded (or cut) to the power-of-two size n.
inline std::vector<std::complex<double>> fftOfReal (const std::vector<float>& signal, size_t n)
{
    std::vector<std::complex<double>> x (n);
    for (size_t i = 0; i < n && i < signal.size(); ++i)
        x[i] = signal[i];
    fft (x);
    return x;
}

} // namespace merw::test
