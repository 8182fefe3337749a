%DEFLATEDPRODUCT  z = deflatedProduct(A, U, x)
%   B x = x + A' x - 2 U (U' x) for countedEigs, in a named function, so
%   that A' * x is the transposed product over the columns of A rather than
%   a transpose formed on every call. Called with no input it returns the
%   products since the last such call and starts counting again. A private
%   helper of segmentImage (countedEigs).
function z = deflatedProduct(A, U, x)
  persistent count;
  if nargin == 0
    z = count;
    count = 0;
    return;
  end
  count = count + 1;
  z = x + A' * x - 2 * (U * (U' * x));
end
