// A known fused multiply-add: the scan for them must find this one.
double fused(double a, double b, double c) { return __builtin_fma(a, b, c); }
