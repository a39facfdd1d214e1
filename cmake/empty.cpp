// The product library is assembled from the binding module; see product.cmake.
