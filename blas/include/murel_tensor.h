#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace BLAS {

// Shape part of a tensor: the dimensions (outermost first) and a lazily built
// row-major stride cache.
class TensorBase {
public:
    explicit TensorBase(const std::vector<size_t>& shape);

    const std::vector<size_t>& getShape() const { return shape; }

    // Product of the dimensions; 1 for a shape without dimensions.
    size_t size() const;
    // True when the product of the dimensions is 0 (the default tensor).
    bool empty() const;

    // Throws TavikInvalidParameterException when the shape is not a valid tensor shape.
    static void validateShape(const std::vector<size_t>& shape);

    // Flat offset of an element, or of the first element of the sub-block
    // addressed by fewer indices than dimensions. Fills the stride cache.
    size_t calcOffset(const std::vector<size_t>& indices) const;

protected:
    void fillStrides() const;

    std::vector<size_t> shape;
    // Empty until the first element access after a shape change.
    mutable std::vector<size_t> strides;
};

// Dense row-major float tensor. The default and every moved-from tensor has
// shape {0} and no values.
class Tensor : public TensorBase {
public:
    Tensor();
    // Takes the values (the caller's vector is left empty) and requires their
    // number to match the shape.
    Tensor(std::vector<float>&& values, const std::vector<size_t>& shape);
    Tensor(const Tensor& other);
    Tensor(Tensor&& other) noexcept;
    ~Tensor() = default;

    Tensor& operator=(const Tensor& other);
    Tensor& operator=(Tensor&& other) noexcept;

    // Stores and validates the shape, then resizes the values to its element
    // count keeping their flat positions (new values are 0).
    void resize(const std::vector<size_t>& newShape);

    float& at(const std::vector<size_t>& indices);
    float* begin(const std::vector<size_t>& indices);
    float* end();

    const std::vector<float>& data() const { return values; }
    std::vector<float>& data() { return values; }

private:
    std::vector<float> values;
};

}  // namespace BLAS
}  // namespace MUREL
