#!/usr/bin/python3
# The control panel in a real browser: Debian's Chromium, driven by Selenium through chromium-driver.
# Usage: browser_test.py ORBCAM [SCREENSHOT.png]
# Starts `orbcam serve` on a store of its own, opens the printed address and checks what a person
# sees: a moving picture, a brighter picture after turning automatic exposure off and the
# brightness up, and the snapshot's file name after pressing the button. With a second argument it
# also saves a screenshot of the whole page.
import io
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageChops, ImageStat
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ORBCAM = sys.argv[1] if len(sys.argv) > 1 else "build/apps/orbcam/orbcam"
SCREENSHOT = sys.argv[2] if len(sys.argv) > 2 else None
# Browser waits are bounded; they end as soon as the page shows what is awaited.
WAIT = 60


def frames_seen(driver):
    return int(driver.find_element(By.ID, "delivered").text or "0")


class PanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.server = subprocess.Popen(
            [ORBCAM, "-q", "--registry", os.path.join(cls.folder.name, "registry.db"), "--files", cls.folder.name,
             "serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline().strip()
        assert line.startswith("listening on "), line
        cls.url = line[len("listening on "):]
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1400,1000", "--user-data-dir=" + os.path.join(cls.folder.name, "profile")):
            options.add_argument(argument)
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.get(cls.url)
        cls.wait = WebDriverWait(cls.driver, WAIT)
        cls.wait.until(lambda d: d.execute_script(
            "const p = document.getElementById('picture'); return p.complete && p.naturalWidth > 0;"))
        cls.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#controls tbody tr"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.send_signal(signal.SIGTERM)
        status = cls.server.wait(timeout=WAIT)
        cls.folder.cleanup()
        assert status == 0, "orbcam serve exited with %d" % status

    def picture(self):
        """The picture element's own pixels."""
        png = self.driver.find_element(By.ID, "picture").screenshot_as_png
        return Image.open(io.BytesIO(png)).convert("RGB")

    def wait_frames(self, count):
        start = frames_seen(self.driver)
        self.wait.until(lambda d: frames_seen(d) >= start + count)

    def test_1_the_picture_moves(self):
        before = self.picture()
        self.wait_frames(10)
        after = self.picture()
        self.assertEqual(before.size, after.size)
        self.assertIsNotNone(ImageChops.difference(before, after).getbbox(), "the picture did not change")

    def test_2_brightness_up_with_automatic_exposure_off_brightens_the_picture(self):
        def mean():
            return ImageStat.Stat(self.picture().convert("L")).mean[0]

        Select(self.driver.find_element(By.ID, "control-exposure-auto")).select_by_value("0")
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "tr[data-name='exposure-auto']")
                        .get_attribute("data-value") == "0")
        self.wait_frames(10)
        before = mean()
        slider = self.driver.find_element(By.ID, "control-brightness")
        top = slider.get_attribute("max")
        self.driver.execute_script(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));", slider, top)
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "tr[data-name='brightness']")
                        .get_attribute("data-value") == top)
        self.wait_frames(10)
        after = mean()
        self.assertGreater(after, before + 5, "mean brightness %.1f -> %.1f" % (before, after))

    def test_3_the_snapshot_button_shows_the_written_file(self):
        self.driver.find_element(By.ID, "snapshot").click()
        self.wait.until(lambda d: d.find_element(By.ID, "snapshot-file").text.startswith(self.folder.name))
        written = self.driver.find_element(By.ID, "snapshot-file").text
        self.assertTrue(os.path.isfile(written), written)
        if SCREENSHOT:
            self.wait_frames(5)
            self.driver.save_screenshot(SCREENSHOT)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
