/* The host's GLES2 interface: each function takes the 3D context it draws
 * in first. The list below is the one source of the table's layout, of the
 * host's implementation and of the module's gl* calls. Include <GLES2/gl2.h>
 * (with or without its prototypes) before this header. */
#ifndef PLATFORM_PPAPI_C_PPB_OPENGLES2_H_
#define PLATFORM_PPAPI_C_PPB_OPENGLES2_H_

#include "platform/ppapi/c/ppapi.h"

/* Builds a table of GLES2 function pointers from one list macro. Each entry gives a return type, a
   name and two lists in their own parentheses, one with parameter types and names, one with the
   names alone. Code that needs something for every function passes its own macro as X, as
   PPAPI_GLES2_MEMBER does for the struct, and the helper macros put the 3D context in front of
   either list. The module asks the host for the table by the name defined here and reads the
   pointer it gets back as a PPB_OpenGLES2. */
#define PPB_OPENGLES2_INTERFACE "PPB_OpenGLES2;1.0"

/* X(return type, name, (parameters), (arguments)) */
#define PPAPI_GLES2_FUNCTIONS(X)                                                                 \
  X(void, ActiveTexture, (GLenum texture), (texture))                                            \
  X(void, AttachShader, (GLuint program, GLuint shader), (program, shader))                      \
  X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                       \
  X(void, Clear, (GLbitfield mask), (mask))                                                      \
  X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))            \
  X(void, CompileShader, (GLuint shader), (shader))                                              \
  X(GLuint, CreateProgram, (), ())                                                           \
  X(GLuint, CreateShader, (GLenum type), (type))                                                 \
  X(void, DeleteProgram, (GLuint program), (program))                                            \
  X(void, DeleteShader, (GLuint shader), (shader))                                               \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                    \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))           \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),           \
    (mode, count, type, indices))                                                                \
  X(void, EnableVertexAttribArray, (GLuint index), (index))                                      \
  X(void, Finish, (), ())                                                                    \
  X(void, GenTextures, (GLsizei n, GLuint* textures), (n, textures))                             \
  X(GLint, GetAttribLocation, (GLuint program, const char* name), (program, name))               \
  X(GLenum, GetError, (), ())                                                                \
  X(void, GetProgramiv, (GLuint program, GLenum pname, GLint* params), (program, pname, params)) \
  X(void, GetProgramInfoLog, (GLuint program, GLsizei size, GLsizei* length, char* log),         \
    (program, size, length, log))                                                                \
  X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint* params), (shader, pname, params))    \
  X(void, GetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei* length, char* log),           \
    (shader, size, length, log))                                                                 \
  X(GLint, GetUniformLocation, (GLuint program, const char* name), (program, name))              \
  X(void, LinkProgram, (GLuint program), (program))                                              \
  X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                              \
  X(void, ShaderSource, (GLuint shader, GLsizei count, const char* const* text, const GLint* len), \
    (shader, count, text, len))                                                                  \
  X(void, TexImage2D,                                                                            \
    (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,            \
     GLint border, GLenum format, GLenum type, const void* pixels),                              \
    (target, level, internalformat, width, height, border, format, type, pixels))                \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))     \
  X(void, TexSubImage2D,                                                                         \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, \
     GLenum type, const void* pixels),                                                           \
    (target, level, x, y, width, height, format, type, pixels))                                  \
  X(void, Uniform1i, (GLint location, GLint value), (location, value))                           \
  X(void, UniformMatrix3fv,                                                                      \
    (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),                  \
    (location, count, transpose, value))                                                         \
  X(void, UseProgram, (GLuint program), (program))                                               \
  X(void, VertexAttribPointer,                                                                   \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,                \
     const void* pointer),                                                                       \
    (index, size, type, normalized, stride, pointer))                                            \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

/* Prepend the context to a parenthesised parameter or argument list:
 * PPAPI_GLES2_PARAMS (GLenum mode) is (PP_Resource context, GLenum mode). */
#define PPAPI_GLES2_PARAMS(...) (PP_Resource context __VA_OPT__(, ) __VA_ARGS__)
/* Works on the argument list, so (texture) becomes (context, texture) and the empty () of Finish
   becomes (context); __VA_OPT__ drops the comma for an empty list, where it would be a syntax
   error. The word context is put in as it stands, so the code that expands this must have a
   variable of that name in scope. Written before a list that has its own parentheses, the macro
   takes that list as its call. */
#define PPAPI_GLES2_ARGS(...) (context __VA_OPT__(, ) __VA_ARGS__)

/* Declares one struct field, a pointer to a function whose first parameter is the context. The
   text of params brings its own parentheses and so completes the call of PPAPI_GLES2_PARAMS: the
   entry for CreateShader gives GLuint(*CreateShader)(PP_Resource context, GLenum type). The args
   list goes unused here but must be accepted, as every X gets all four. The semicolon belongs to
   the macro because the list puts nothing between its entries. */
#define PPAPI_GLES2_MEMBER(ret, name, params, args) ret(*name) PPAPI_GLES2_PARAMS params;

#ifdef __cplusplus
extern "C" {
#endif

/* The fields lie in list order, ActiveTexture first and Viewport last. The host is loaded apart
   from the module and shares only this layout with it, so inserting, removing or reordering an
   entry shifts the fields behind it, and a module built with a different list would call the wrong
   function. */
struct PPB_OpenGLES2 {
  PPAPI_GLES2_FUNCTIONS(PPAPI_GLES2_MEMBER)
};

#ifdef __cplusplus
}
#endif

#endif
