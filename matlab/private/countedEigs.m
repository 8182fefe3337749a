%COUNTEDEIGS  [V, E, flag, products] = countedEigs(A, U, count, opts)
%   The count largest eigenpairs of B = I + A - 2 U U' by eigs (options
%   opts), and the products with A it took. A private helper of segmentImage
%   (eigsSolve).
function [V, E, flag, products] = countedEigs(A, U, count, opts)
  deflatedProduct();
  [V, E, flag] = eigs(@(x) deflatedProduct(A, U, x), size(A, 1), count, 'la', opts);
  products = deflatedProduct();
end
