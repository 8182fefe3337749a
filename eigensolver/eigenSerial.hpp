// Eigen with its own OpenMP parallelism off. mkoctfile compiles with
// -fopenmp, and Eigen would then spread its dense products over OpenMP
// threads that spin beside the solver's pool: 22% of the samples of a k-way
// partition of regionImage's 321x481 image were libgomp spinning. The
// helpers' threads are the pool's (and their bits do not depend on how
// many). Included before any Eigen header.
#pragma once

#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif

#include <Eigen/Core>
