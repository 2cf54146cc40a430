// The shared image list: the 24 pictures of 16 by 16 that windows index by number,
// the course bar's three drawn, and the logo.

#include "ui/TarvisModule.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// True when every pixel is fully transparent; a picture painted in opaque white is not blank. A
// null pixmap has no pixels and so counts as blank too.
bool blank(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return false;
  return true;
}

TEST(TarvisModuleTest, TwentyFourImagesTheCourseBarsDrawnAndTheLogo) {
  const QList<QPixmap>& images = TTarvisModule::Images();
  ASSERT_EQ(images.size(), 24);
  for (const QPixmap& image : images) EXPECT_EQ(image.size(), QSize(16, 16));
  for (int used : {TTarvisModule::CourseImage, TTarvisModule::OtherCourseImage, TTarvisModule::PrintImage,
                   TTarvisModule::MedicalAlertImage, TTarvisModule::MoneyOwedImage, TTarvisModule::ReminderSentImage})
    EXPECT_FALSE(blank(images[used])) << used;
  // Compares the pixels, so one picture stored under both numbers fails.
  EXPECT_NE(images[TTarvisModule::CourseImage].toImage(), images[TTarvisModule::OtherCourseImage].toImage());
  // The claim states' pictures: each drawn, no two alike.
  const int claimStates[] = {TTarvisModule::AcceptedImage, TTarvisModule::DeliveryFailedImage,
                             TTarvisModule::ErrorImage,    TTarvisModule::WaitingImage,
                             TTarvisModule::ExpiredImage,  TTarvisModule::CorrectedImage};
  // Pins the numbers themselves: a constant that moved would still find a picture in the list, but
  // perhaps the wrong one.
  EXPECT_EQ(std::vector<int>(std::begin(claimStates), std::end(claimStates)), (std::vector<int>{5, 19, 20, 21, 22, 23}));
  for (const int a : claimStates) {
    EXPECT_FALSE(blank(images[a])) << a;
    // The numbers are distinct, so a < b takes each pair once and never a picture with itself: 15
    // comparisons for the six states.
    for (const int b : claimStates)
      if (a < b) EXPECT_NE(images[a].toImage(), images[b].toImage()) << a << " " << b;
  }
  EXPECT_EQ(TTarvisModule::LogoImage().size(), QSize(49, 49));
  EXPECT_FALSE(blank(TTarvisModule::LogoImage()));
}

}  // namespace
