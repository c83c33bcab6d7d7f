// The filter dispatcher: checks and clips a request, reads the type's further arguments into
// the job and runs the type as one software pass.
#include "filter/filter_local.h"
#include "graphics/graphics_services.h"
#include "softrender/softrender.h"

namespace {

// One row of the software path: the kernel that fills the job's destination image, and the flag
// RunSoftwarePass hands to PrepareSoftwareFilter before the kernel runs.
struct SoftwareRoutine {
  int (*compute)(FilterJob* job);
  int32_t blank;                       // 0: the destination's own pixels show where none is written
};

// Indexed directly by the filter type, so the rows must stay in the order of the type values, and
// their number must match the limit of 9 in IsTypeRefused. The bright clip alone has 0, since
// without a fill it leaves pixels unwritten.
const SoftwareRoutine kFilterRoutines[10] = {
    {ApplyMonoFilter, 1},  {ApplyGaussFilter, 1},  {ApplyDownScaleFilter, 1},  {ApplyBrightClipFilter, 0},
    {ApplyHsbFilter, 1},   {ApplyInvertFilter, 1}, {ApplyLevelFilter, 1},      {ApplyTwoColorFilter, 1},
    {ApplyGradientMapFilter, 1}, {ApplyPremultipliedAlphaFilter, 1},
};

// Palette images are refused: a written rectangle would rebuild the palette the rest of the
// image indexes.
bool IsUsable(const MEMIMG* image) { return image && IsMemImgValid(image) && !image->info->paletteFlag; }

// A screen colour value and an alpha as the vector (r, g, b, a) of 0-1 floats.
void ColorVector(uint32_t color, int32_t alpha, float out[4])
{
  int32_t r = 0, g = 0, b = 0;
  SplitScreenColor(color, &r, &g, &b);
  out[0] = r / 255.0f;
  out[1] = g / 255.0f;
  out[2] = b / 255.0f;
  out[3] = alpha / 255.0f;
}

// A move of the rectangle's start by d carries the blend area and the destination with it.
void MoveIn(int32_t* corner, int32_t* blend, int32_t* other)
{
  // With a start of -5, a blend start of 0 and a destination of 10, the results are 0, 5 and 15. A
  // start already inside moves nothing.
  if (*corner >= 0) return;
  *blend -= *corner;
  *other -= *corner;
  *corner = 0;
}

// The rectangle's extent w, cut so that w / divisor output pixels fit from dest on.
void CutToDestination(int32_t start, int32_t* end, int32_t dest, int32_t destSize, int32_t divisor)
{
  int32_t w = *end - start;
  // For 100 source pixels at divisor 4 and destination 90 of 100, 25 output pixels would reach
  // 115, so the end becomes start + 10 * 4. The caller has already refused a destination at or
  // past the edge, so the new extent stays positive.
  if (dest + w / divisor > destSize) *end = start + (destSize - dest) * divisor;
}

int RunSoftwarePass(FilterJob* job)
{
  // The type is used as an index without a check here; IsTypeRefused has bounded it before the job
  // was made.
  SoftwareRoutine routine = !job->blendFlag ? kFilterRoutines[job->type]
                            : job->type == BlendTypeRgbaSelectMix ? SoftwareRoutine{ApplyRgbaSelectBlend, 1}
                                                                  : SoftwareRoutine{ApplyBlendMode, 1};
  // Only the reduction gives an output size of its own, whole blocks only: 101 pixels at factor 4
  // give 25. The factor was normalised when the arguments were read, so it is never 0 here.
  int32_t width = -1, height = -1;
  if (!job->blendFlag && job->type == FilterDownScale) {
    width = (job->x2 - job->x1) / job->args.factor;
    height = (job->y2 - job->y1) / job->args.factor;
  }
  if (PrepareSoftwareFilter(job, routine.blank, width, height) < 0) return -1;
  // FinishSoftwareFilter is not reached when a kernel fails, so the prepared images are released
  // here.
  if (routine.compute(job) < 0) {
    ReleaseFilterImages(job);
    return -1;
  }
  return FinishSoftwareFilter(job);
}

// A multisampled draw target that the job reads or writes is resolved first, so the filter
// sees what was drawn into it.
void ResolveDrawTargetOfJob(const FilterJob* job)
{
  int32_t target = GetDrawTarget();
  if (!IsMultisampledGraphic(target)) return;
  // The gradient and blend handles count only for jobs that use them.
  bool gradient = !job->blendFlag && job->type == FilterGradientMap && job->args.gradient.graphic == target;
  bool blend = job->blendFlag && job->blendGraphic.graphic == target;
  if (job->passSource.graphic != target && job->passTarget.graphic != target && !blend && !gradient) return;
  EndSceneIfOpen();
  ResolveMultisampleSurface(target);
}

// A job whose surfaces are checked: its arguments read, its rectangle clipped, its passes run.
int RunFilterJob(FilterJob* job, va_list args)
{
  // The arguments come before the clipping because a reduction's factor decides how much source
  // fits the destination. The list can be walked only once, so nothing after this call may read
  // from it.
  if (ReadFilterArgs(job, args) < 0) return -1;
  int32_t sourceWidth, sourceHeight, destWidth, destHeight;
  if (QuerySurfaceSize(job->passSource, &sourceWidth, &sourceHeight) < 0 ||
      QuerySurfaceSize(job->passTarget, &destWidth, &destHeight) < 0)
    return -1;
  // A rectangle clipped away entirely is a success with nothing drawn, not an error, and it leaves
  // the draw target unresolved.
  if (!ClipFilterJob(job, sourceWidth, sourceHeight, destWidth, destHeight)) return 0;
  ResolveDrawTargetOfJob(job);
  // The source alone decides the path for memory images, because both entry points build source,
  // blend and destination of one kind.
  if (job->passSource.memImg || !AreProgrammableShadersInUse()) return RunSoftwarePass(job);
  return RunDevicePasses(job, PlanFilterPasses(job, GetInPlaceFilterFlag(), 1));
}

// Starts from a zeroed job, so arguments that the type does not read stay 0.
FilterJob NewJob(int32_t blendFlag, FilterSurface source, FilterSurface blend, FilterSurface dest, int32_t ratio,
                 int32_t type, const RECT& rect, POINT blendAt, int32_t blendPositionFlag, POINT destAt)
{
  FilterJob job = {};
  job.blendFlag = blendFlag ? 1 : 0;
  job.type = type;
  job.passSource = source;
  job.blendGraphic = blend;
  job.passTarget = dest;
  // The ratio is clamped and then scaled to 0-1: 300 counts as 255 and gives 1.0, which
  // ApplyBlendMode turns into a weight of 256; 128 gives about 0.502 and a weight of 128.
  job.ratio = (ratio < 0 ? 0 : ratio > 255 ? 255 : ratio) / 255.0f;
  job.x1 = rect.left, job.y1 = rect.top, job.x2 = rect.right, job.y2 = rect.bottom;
  job.blendX = blendAt.x, job.blendY = blendAt.y, job.blendPositionFlag = blendPositionFlag;
  job.destX = destAt.x, job.destY = destAt.y;
  return job;
}

// The cast turns a negative type into a huge number, so one comparison refuses both ends. The
// limits are the last indexes of the 17 blend kernels and the 10 filter routines.
bool IsTypeRefused(int32_t blendFlag, int32_t type) { return (uint32_t)type > (blendFlag ? 16u : 9u); }

int RunMemImgFilterV(int32_t blendFlag, MEMIMG* source, MEMIMG* blend, MEMIMG* dest, int32_t ratio, int32_t type,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                     int32_t blendPositionFlag, int32_t destX, int32_t destY, va_list args)
{
  if (!IsUsable(source) || !IsUsable(dest) || x2 <= x1 || y2 <= y1) return -1;
  // The blend image is checked only when blending; otherwise whatever was passed is dropped for
  // null.
  if ((blendFlag && !IsUsable(blend)) || IsTypeRefused(blendFlag, type)) return -1;
  FilterJob job = NewJob(blendFlag, {source, 0}, {blendFlag ? blend : nullptr, 0}, {dest, 0}, ratio, type,
                         {x1, y1, x2, y2}, {blendX, blendY}, blendPositionFlag, {destX, destY});
  return RunFilterJob(&job, args);
}

int RunGraphicFilterV(int32_t blendFlag, int32_t source, int32_t blend, int32_t dest, int32_t ratio, int32_t type,
                      int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                      int32_t blendPositionFlag, int32_t destX, int32_t destY, va_list args)
{
  // An empty or reversed rectangle is an error here, unlike one that becomes empty through
  // clipping.
  if (!IsGraphicHandleReady(source) || !IsGraphicHandleReady(dest) || x2 <= x1 || y2 <= y1) return -1;
  if ((blendFlag && !IsGraphicHandleReady(blend)) || IsTypeRefused(blendFlag, type)) return -1;
  FilterJob job = NewJob(blendFlag, {nullptr, source}, {nullptr, blendFlag ? blend : -1}, {nullptr, dest}, ratio,
                         type, {x1, y1, x2, y2}, {blendX, blendY}, blendPositionFlag, {destX, destY});
  return RunFilterJob(&job, args);
}

}  // namespace

// Rounds up to 2, 4 or 8 and holds at 8: 0 gives 2, 3 gives 4, 100 gives 8. Applying it twice
// changes nothing, so ClipFilterJob may repeat it on a factor already read.
int NormaliseDownScaleFactor(int32_t factor) { return factor <= 2 ? 2 : factor <= 4 ? 4 : 8; }

// Trims the job in place to both surfaces and returns 1 while something is left to draw. The
// starts are moved first, then the ends are cut, so the later steps can count on starts that are
// not negative.
int ClipFilterJob(FilterJob* job, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight)
{
  MoveIn(&job->x1, &job->blendX, &job->destX);
  MoveIn(&job->y1, &job->blendY, &job->destY);
  // A destination still negative pushes the source start in. From x1 -5, blendX 0 and destX -20,
  // the first move gives 0, 5 and -15, and this one 15, 20 and 0. It only raises x1, so the first
  // move's result holds.
  MoveIn(&job->destX, &job->blendX, &job->x1);
  MoveIn(&job->destY, &job->blendY, &job->y1);
  // The moves may have carried a start past its end.
  if (job->x2 <= job->x1 || job->y2 <= job->y1) return 0;
  if (job->x2 > sourceWidth) job->x2 = sourceWidth;
  if (job->y2 > sourceHeight) job->y2 = sourceHeight;
  if (job->x1 >= sourceWidth || job->y1 >= sourceHeight || job->x2 <= 0 || job->y2 <= 0) return 0;
  // Must precede the cuts below, which need at least one free pixel between the destination start
  // and the edge.
  if (job->destX >= destWidth || job->destY >= destHeight) return 0;
  if (job->x2 <= job->x1 || job->y2 <= job->y1) return 0;
  int32_t divisor = !job->blendFlag && job->type == FilterDownScale ? NormaliseDownScaleFactor(job->args.factor) : 1;
  CutToDestination(job->x1, &job->x2, job->destX, destWidth, divisor);
  CutToDestination(job->y1, &job->y2, job->destY, destHeight, divisor);
  return job->x2 > job->x1 && job->y2 > job->y1;
}

// Reads exactly what the type's callers pass, in that order and width; a changed, added or skipped
// read shifts every later argument of the type.
int ReadFilterArgs(FilterJob* job, va_list args)
{
  FilterArgs& a = job->args;
  if (job->blendFlag) {
    // Four selectors, for output R, G, B and A; the other blend modes take no further arguments.
    if (job->type == BlendTypeRgbaSelectMix)
      for (int32_t& s : a.selectors) s = va_arg(args, int32_t);
    return 0;
  }
  switch (job->type) {
    case FilterMono:
      // From a scale of 255 to one of 100: 255 gives 100 and -51 gives -20.
      a.cb = va_arg(args, int32_t) * 100.0f / 255.0f;
      a.cr = va_arg(args, int32_t) * 100.0f / 255.0f;
      break;
    case FilterGauss:
      a.gaussClass = va_arg(args, int32_t);
      // Passed in hundredths, so 140 means 1.4.
      a.gaussP = va_arg(args, int32_t) / 100.0f;
      break;
    case FilterDownScale: a.factor = NormaliseDownScaleFactor(va_arg(args, int32_t)); break;
    case FilterBrightClip: {
      a.compare = va_arg(args, int32_t);
      a.border = (float)va_arg(args, int32_t);
      // Any non-zero flag fills, on both paths.
      a.fillFlag = va_arg(args, int32_t) != 0;
      // The colour and alpha are taken only when filling, so a call with flag 0 may end at the
      // flag.
      if (a.fillFlag) {
        // The colour is read in a statement of its own because C++ does not fix the order in which
        // a call's arguments are evaluated; two reads inside one call could swap colour and alpha.
        uint32_t color = va_arg(args, uint32_t);
        ColorVector(color, va_arg(args, int32_t), a.fill);
      }
      break;
    }
    case FilterHsb:
      a.hsbMode = va_arg(args, int32_t);
      a.hue = (float)va_arg(args, int32_t);
      a.saturation = va_arg(args, int32_t) * 100.0f / 255.0f;
      a.brightness = va_arg(args, int32_t) * 100.0f / 255.0f;
      break;
    case FilterLevel:
      a.inMin = (float)va_arg(args, int32_t);
      a.inMax = (float)va_arg(args, int32_t);
      a.gamma = va_arg(args, int32_t) / 100.0f;
      a.outMin = (float)va_arg(args, int32_t);
      a.outMax = (float)va_arg(args, int32_t);
      break;
    case FilterTwoColor: {
      a.threshold = (float)va_arg(args, int32_t);
      uint32_t color1 = va_arg(args, uint32_t);
      ColorVector(color1, va_arg(args, int32_t), a.color1);
      uint32_t color2 = va_arg(args, uint32_t);
      ColorVector(color2, va_arg(args, int32_t), a.color2);
      break;
    }
    case FilterGradientMap:
      // Memory-image calls name the gradient by its image, graphic calls by its handle.
      if (job->passSource.memImg)
        a.gradient = {va_arg(args, MEMIMG*), 0};
      else
        a.gradient = {nullptr, va_arg(args, int32_t)};
      a.reverse = va_arg(args, int32_t);
      break;
    // Inversion and premultiplied alpha take no arguments.
    default: break;
  }
  return 0;
}

int RunMemImgFilter(int32_t blendFlag, MEMIMG* source, MEMIMG* blend, MEMIMG* dest, int32_t ratio, int32_t type,
                    int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                    int32_t blendPositionFlag, int32_t destX, int32_t destY, ...)
{
  va_list args;
  va_start(args, destY);
  // A variadic function cannot pass its own arguments on, so the work sits in the va_list form,
  // which FilterMemImg shares.
  int result = RunMemImgFilterV(blendFlag, source, blend, dest, ratio, type, x1, y1, x2, y2, blendX, blendY,
                                blendPositionFlag, destX, destY, args);
  va_end(args);
  return result;
}

int FilterMemImg(MEMIMG* image, int32_t type, ...)
{
  // Checked here as well as in the shared form, because the size is read from the image before
  // that form runs.
  if (!IsUsable(image)) return -1;
  va_list args;
  va_start(args, type);
  // The whole image is filtered onto itself, without a blend, so the ratio of 0 has no effect.
  int result = RunMemImgFilterV(0, image, nullptr, image, 0, type, 0, 0, image->width, image->height, 0, 0, 0, 0, 0,
                                args);
  va_end(args);
  return result;
}

int RunGraphicFilter(int32_t blendFlag, int32_t source, int32_t blend, int32_t dest, int32_t ratio, int32_t type,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                     int32_t blendPositionFlag, int32_t destX, int32_t destY, ...)
{
  va_list args;
  va_start(args, destY);
  int result = RunGraphicFilterV(blendFlag, source, blend, dest, ratio, type, x1, y1, x2, y2, blendX, blendY,
                                 blendPositionFlag, destX, destY, args);
  va_end(args);
  return result;
}

int FilterGraphic(int32_t graphic, int32_t type, ...)
{
  int32_t width, height;
  // An unreadable size ends the call before the argument list is opened.
  if (QueryGraphicSize(graphic, &width, &height) < 0) return -1;
  va_list args;
  va_start(args, type);
  // Source and destination are the same graphic; the device path then goes through a work graphic,
  // since no pass may render into what it samples.
  int result = RunGraphicFilterV(0, graphic, -1, graphic, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, args);
  va_end(args);
  return result;
}
