// hypreLobpcgBench: hypre's LOBPCG with a BoomerAMG preconditioner on the
// normalized-cut problem of a weight matrix W, for comparison with ncutEigs:
//
//   A v = lambda v,   A = I - D^-1/2 W D^-1/2 (= D^-1/2 (D - W) D^-1/2),
//   d = W 1,
//
// the k - 1 smallest lambda > 0, with v_1 = D^1/2 1 / ||D^1/2 1|| (lambda =
// 0, the constant y) given as a constraint, as ncutEigs deflates it. The
// residual ||A v - lambda v|| with ||v|| = 1 is ncutEigs's measure
// (||N v - (1 - lambda) v||, v = D^1/2 y), and the tolerance is ncutEigs's
// bound tol (2 - lambda) at lambda = 0 (2e-8 for its default tol 1e-8;
// within 1% of the bound at the sombrero's lambda, all below 0.02).
//
// W comes from a file written by bench/hypre/exportW.m: int64 n, int64
// entries, int64 Jc[n+1], int64 Ir[entries], double Pr[entries] (W's
// compressed columns, which are its rows: W is symmetric). Each MPI process
// assembles its share of A's rows; the time printed is of BoomerAMG's setup
// and of the LOBPCG solve, the file's reading and the assembly left out.
//
// Not built by CMake (the tests never depend on hypre); with Debian's
// libhypre-dev:
//   mpicxx -O2 -I/usr/include/hypre bench/hypre/hypreLobpcgBench.cpp -lHYPRE -o build/hypreLobpcgBench
//   mpirun -np 7 build/hypreLobpcgBench /tmp/sombreroW.bin 4 1e-8
// Arguments: the file, k (default 4: three vectors of lambda > 0 and the
// constant), ncutEigs's tol (default 1e-8).
#include "HYPRE.h"
#include "HYPRE_IJ_mv.h"
#include "HYPRE_MatvecFunctions.h"
#include "HYPRE_lobpcg.h"
#include "HYPRE_parcsr_ls.h"
#include "HYPRE_parcsr_mv.h"
#include "interpreter.h"
#include "temp_multivector.h"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Graph {
    std::int64_t n = 0;
    std::vector<std::int64_t> Jc, Ir;
    std::vector<double> Pr;
};

// W as exportW.m writes it.
Graph readGraph(const char* path)
{
    Graph g;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "hypreLobpcgBench: cannot open %s\n", path);
        std::exit(1);
    }
    std::int64_t entries = 0;
    bool ok = std::fread(&g.n, sizeof g.n, 1, f) == 1 && std::fread(&entries, sizeof entries, 1, f) == 1;
    if (ok) {
        g.Jc.resize(static_cast<std::size_t>(g.n + 1));
        g.Ir.resize(static_cast<std::size_t>(entries));
        g.Pr.resize(static_cast<std::size_t>(entries));
        ok = std::fread(g.Jc.data(), sizeof(std::int64_t), g.Jc.size(), f) == g.Jc.size() &&
             std::fread(g.Ir.data(), sizeof(std::int64_t), g.Ir.size(), f) == g.Ir.size() &&
             std::fread(g.Pr.data(), sizeof(double), g.Pr.size(), f) == g.Pr.size();
    }
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "hypreLobpcgBench: %s is not a W file of exportW.m\n", path);
        std::exit(1);
    }
    return g;
}

// [lower, upper] of process r of P over n rows: n r / P .. n (r + 1) / P - 1.
HYPRE_Int rowBound(std::int64_t n, int r, int P)
{
    return static_cast<HYPRE_Int>(n * r / P);
}

} // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (argc < 2) {
        if (rank == 0) std::fprintf(stderr, "usage: hypreLobpcgBench W.bin [k] [tol]\n");
        MPI_Finalize();
        return 2;
    }
    const int k = argc > 2 ? std::atoi(argv[2]) : 4;
    const double tol = argc > 3 ? std::atof(argv[3]) : 1e-8;
    HYPRE_Init();

    const Graph g = readGraph(argv[1]);
    const std::int64_t n = g.n;
    std::vector<double> d(static_cast<std::size_t>(n), 0.0);
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t p = g.Jc[j]; p < g.Jc[j + 1]; ++p) d[static_cast<std::size_t>(j)] += g.Pr[p];
    const HYPRE_Int lower = rowBound(n, rank, size);
    const HYPRE_Int upper = rowBound(n, rank + 1, size) - 1;

    // A's rows lower..upper: A(i, j) = [i == j] - W(i, j) / sqrt(d_i d_j).
    HYPRE_IJMatrix ijA;
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, lower, upper, lower, upper, &ijA);
    HYPRE_IJMatrixSetObjectType(ijA, HYPRE_PARCSR);
    HYPRE_IJMatrixInitialize(ijA);
    std::vector<HYPRE_Int> cols;
    std::vector<double> values;
    for (HYPRE_Int i = lower; i <= upper; ++i) {
        cols.clear();
        values.clear();
        bool diagonal = false;
        const double di = d[static_cast<std::size_t>(i)];
        for (std::int64_t p = g.Jc[i]; p < g.Jc[i + 1]; ++p) {
            const std::int64_t j = g.Ir[p];
            const double w = di > 0 ? g.Pr[p] / std::sqrt(di * d[static_cast<std::size_t>(j)]) : 0.0;
            cols.push_back(static_cast<HYPRE_Int>(j));
            values.push_back((j == i ? 1.0 : 0.0) - w);
            diagonal = diagonal || j == i;
        }
        if (!diagonal) {
            cols.push_back(i);
            values.push_back(1.0);
        }
        HYPRE_Int count = static_cast<HYPRE_Int>(cols.size());
        HYPRE_IJMatrixSetValues(ijA, 1, &count, &i, cols.data(), values.data());
    }
    HYPRE_IJMatrixAssemble(ijA);
    HYPRE_ParCSRMatrix A;
    HYPRE_IJMatrixGetObject(ijA, reinterpret_cast<void**>(&A));

    // A sample vector, and the constraint D^1/2 1 / ||D^1/2 1||.
    const auto makeVector = [&](HYPRE_IJVector& v, bool constraint) {
        HYPRE_IJVectorCreate(MPI_COMM_WORLD, lower, upper, &v);
        HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
        HYPRE_IJVectorInitialize(v);
        if (constraint) {
            double volume = 0;
            for (double x : d) volume += x;
            std::vector<HYPRE_Int> rows;
            std::vector<double> vals;
            for (HYPRE_Int i = lower; i <= upper; ++i) {
                rows.push_back(i);
                vals.push_back(std::sqrt(d[static_cast<std::size_t>(i)] / volume));
            }
            HYPRE_IJVectorSetValues(v, static_cast<HYPRE_Int>(rows.size()), rows.data(), vals.data());
        }
        HYPRE_IJVectorAssemble(v);
    };
    HYPRE_IJVector ijx, ijb, ijc;
    makeVector(ijx, false);
    makeVector(ijb, false);
    makeVector(ijc, true);
    HYPRE_ParVector x, b, c;
    HYPRE_IJVectorGetObject(ijx, reinterpret_cast<void**>(&x));
    HYPRE_IJVectorGetObject(ijb, reinterpret_cast<void**>(&b));
    HYPRE_IJVectorGetObject(ijc, reinterpret_cast<void**>(&c));

    mv_InterfaceInterpreter interpreter;
    HYPRE_MatvecFunctions matvec;
    HYPRE_ParCSRSetupInterpreter(&interpreter);
    HYPRE_ParCSRSetupMatvec(&matvec);
    const int block = k - 1;
    mv_MultiVectorPtr vectors = mv_MultiVectorCreateFromSampleVector(&interpreter, block, x);
    mv_MultiVectorSetRandom(vectors, 1);
    mv_MultiVectorPtr constraints = mv_MultiVectorCreateFromSampleVector(&interpreter, 1, x);
    {
        // The constraint's values into the multivector's one column.
        mv_TempMultiVector* t = static_cast<mv_TempMultiVector*>(mv_MultiVectorGetData(constraints));
        HYPRE_ParVectorCopy(c, static_cast<HYPRE_ParVector>(t->vector[0]));
    }
    std::vector<double> lambda(static_cast<std::size_t>(block), 0.0);

    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    // BoomerAMG as the preconditioner: one V-cycle a call, as hypre's
    // LOBPCG example sets it.
    HYPRE_Solver amg;
    HYPRE_BoomerAMGCreate(&amg);
    HYPRE_BoomerAMGSetTol(amg, 0.0);
    HYPRE_BoomerAMGSetMaxIter(amg, 1);
    HYPRE_BoomerAMGSetPrintLevel(amg, 0);
    HYPRE_Solver lobpcg;
    HYPRE_LOBPCGCreate(&interpreter, &matvec, &lobpcg);
    HYPRE_LOBPCGSetMaxIter(lobpcg, 300);
    HYPRE_LOBPCGSetPrecondUsageMode(lobpcg, 0);
    HYPRE_LOBPCGSetTol(lobpcg, 2 * tol);
    HYPRE_LOBPCGSetRTol(lobpcg, 0.0);
    HYPRE_LOBPCGSetPrintLevel(lobpcg, 0);
    HYPRE_LOBPCGSetPrecond(lobpcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                           reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
    HYPRE_LOBPCGSetup(lobpcg, reinterpret_cast<HYPRE_Matrix>(A), reinterpret_cast<HYPRE_Vector>(b),
                      reinterpret_cast<HYPRE_Vector>(x));
    MPI_Barrier(MPI_COMM_WORLD);
    const double t1 = MPI_Wtime();
    const HYPRE_Int status = HYPRE_LOBPCGSolve(lobpcg, constraints, vectors, lambda.data());
    MPI_Barrier(MPI_COMM_WORLD);
    const double t2 = MPI_Wtime();
    const HYPRE_Int iterations = HYPRE_LOBPCGIterations(lobpcg);

    if (rank == 0) {
        std::printf("hypreLobpcgBench: n = %lld, %lld entries, %d processes, k = %d (%d by LOBPCG and the constant), "
                    "tol %.3g (residual below %.3g)\n",
                    static_cast<long long>(n), static_cast<long long>(g.Ir.size()), size, k, block, tol, 2 * tol);
        std::printf("  setup %.3f s, solve %.3f s, total %.3f s, %d iterations, status %d\n", t1 - t0, t2 - t1,
                    t2 - t0, static_cast<int>(iterations), static_cast<int>(status));
        std::printf("  lambda");
        for (double l : lambda) std::printf(" %.10g", l);
        std::printf("\n");
    }

    HYPRE_LOBPCGDestroy(lobpcg);
    HYPRE_BoomerAMGDestroy(amg);
    mv_MultiVectorDestroy(vectors);
    mv_MultiVectorDestroy(constraints);
    HYPRE_IJVectorDestroy(ijx);
    HYPRE_IJVectorDestroy(ijb);
    HYPRE_IJVectorDestroy(ijc);
    HYPRE_IJMatrixDestroy(ijA);
    HYPRE_Finalize();
    MPI_Finalize();
    return 0;
}
